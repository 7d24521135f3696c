#include "platform/native_path.h"

#include "platform/windows/wide.h"

namespace kav::platform {

std::string path_text(const std::filesystem::path& path) { return win::narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win::widen(text)); }

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), win::widen(mode).c_str());
}

}  // namespace kav::platform
