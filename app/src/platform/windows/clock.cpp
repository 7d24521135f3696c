#include <windows.h>

#include "platform/sys.h"

namespace kav::platform::sys {
namespace {
// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::uint64_t unix_epoch_in_filetime = 116444736000000000ULL;
}  // namespace

std::uint64_t unix_millis() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks < unix_epoch_in_filetime ? 0 : (ticks - unix_epoch_in_filetime) / 10000;
}

}  // namespace kav::platform::sys
