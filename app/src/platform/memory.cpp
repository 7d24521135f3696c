#include "platform/memory.h"

#include <mutex>
#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {

std::mutex hook_mutex;
std::function<std::optional<std::uint64_t>()> hook;

}  // namespace

std::optional<std::uint64_t> total_memory_bytes() {
  std::function<std::optional<std::uint64_t>()> query;
  {
    std::lock_guard lock(hook_mutex);
    query = hook;
  }
  return query ? query() : sys::total_memory_bytes();
}

ScopedTotalMemory::ScopedTotalMemory(std::function<std::optional<std::uint64_t>()> query) {
  std::lock_guard lock(hook_mutex);
  previous_ = std::exchange(hook, std::move(query));
}

ScopedTotalMemory::~ScopedTotalMemory() {
  std::lock_guard lock(hook_mutex);
  hook = std::move(previous_);
}

}  // namespace kav::platform
