#include "core/blocking.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace kav::core {

void run_blocking(std::function<void()> work) {
  // Never destroyed: work may still be queued while the process ends.
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  asio::post(*pool, std::move(work));
}

}  // namespace kav::core
