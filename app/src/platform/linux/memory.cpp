#include <sys/sysinfo.h>

#include "platform/sys.h"

namespace kav::platform::sys {

std::optional<std::uint64_t> total_memory_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace kav::platform::sys
