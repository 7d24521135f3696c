#include "core/blocking.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace kav::core {

void run_blocking(std::function<void()> work) {
  // Never destroyed: work may still be queued while the process ends.
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  asio::post(*pool, [work = std::move(work)] { run_guarded("blocking work", work); });
}

void run_guarded(std::string_view worker, const std::function<void()>& step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kavelnor Launcher: %.*s: %s\n", static_cast<int>(worker.size()), worker.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "Kavelnor Launcher: %.*s: unknown failure\n", static_cast<int>(worker.size()), worker.data());
  }
}

}  // namespace kav::core
