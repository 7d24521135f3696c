#include "platform/clock.h"

#include <windows.h>

#include <mutex>

namespace kav::platform {
namespace {
std::mutex override_mutex;
std::function<std::uint64_t()> override_now;

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::uint64_t unix_epoch_in_filetime = 116444736000000000ULL;
}  // namespace

std::uint64_t unix_millis() {
  {
    std::lock_guard lock(override_mutex);
    if (override_now) return override_now();
  }
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks < unix_epoch_in_filetime ? 0 : (ticks - unix_epoch_in_filetime) / 10000;
}

std::uint64_t unix_seconds() { return unix_millis() / 1000; }

ScopedClock::ScopedClock(std::function<std::uint64_t()> now_millis) {
  std::lock_guard lock(override_mutex);
  override_now = std::move(now_millis);
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(override_mutex);
  override_now = nullptr;
}

}  // namespace kav::platform
