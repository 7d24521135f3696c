#pragma once
// Paths as the system spells them (bytes on Linux, UTF-16 on Windows) and as the launcher's texts
// spell them (UTF-8).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kav::platform {

// The path as text: its bytes on Linux (not checked), UTF-8 on Windows, where a lone surrogate
// becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path that a UTF-8 text names.
std::filesystem::path path_from_text(std::string_view text);

// std::fopen with the name as the system spells it.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);

}  // namespace kav::platform
