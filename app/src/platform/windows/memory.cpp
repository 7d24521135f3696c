#include <windows.h>

#include "platform/sys.h"

namespace kav::platform::sys {

std::optional<std::uint64_t> total_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

}  // namespace kav::platform::sys
