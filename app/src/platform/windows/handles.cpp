#include "platform/handles.h"

namespace kav::platform {

// Sockets are kernel handles on Windows; no per-process count limits them short of memory.
std::optional<std::size_t> open_file_limit() { return std::nullopt; }

}  // namespace kav::platform
