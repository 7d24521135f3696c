#include <chrono>

#include "platform/sys.h"

namespace kav::platform::sys {

std::uint64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kav::platform::sys
