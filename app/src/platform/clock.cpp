#include "platform/clock.h"

#include <mutex>
#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {
std::mutex override_mutex;
std::function<std::uint64_t()> override_now;
}  // namespace

std::uint64_t unix_millis() {
  {
    std::lock_guard lock(override_mutex);
    if (override_now) return override_now();
  }
  return sys::unix_millis();
}

std::uint64_t unix_seconds() { return unix_millis() / 1000; }

ScopedClock::ScopedClock(std::function<std::uint64_t()> now_millis) {
  std::lock_guard lock(override_mutex);
  previous_ = std::exchange(override_now, std::move(now_millis));
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(override_mutex);
  override_now = std::move(previous_);
}

}  // namespace kav::platform
