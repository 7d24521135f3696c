#include "platform/handles.h"

#include <sys/resource.h>

namespace kav::platform {

std::optional<std::size_t> open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace kav::platform
