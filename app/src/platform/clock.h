#pragma once
// Wall-clock time as Unix seconds and milliseconds; tests can fix it.
#include <cstdint>
#include <functional>

namespace kav::platform {

std::uint64_t unix_seconds();  // 0 when the clock is before 1970
std::uint64_t unix_millis();

// Test hook: every reading comes from `now_millis` until the object ends; nesting restores in order.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<std::uint64_t()> now_millis);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<std::uint64_t()> previous_;
};

}  // namespace kav::platform
