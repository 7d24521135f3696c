#pragma once
// Paths as the system spells them (bytes on Linux, UTF-16 on Windows) and as the launcher's texts
// spell them (UTF-8).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kav::platform {

// The path as text: its bytes on Linux (not checked), UTF-8 on Windows, where a lone surrogate
// becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path that a UTF-8 text names.
std::filesystem::path path_from_text(std::string_view text);

// An exact text for a path or a file name, which the page can hand back: the path's own text when
// that names it as it is, otherwise a key, "?" followed by the path's own units in hex (two digits
// a byte on Linux, four a UTF-16 unit on Windows). The text loses something for a name in another
// encoding than UTF-8 on Linux or with a lone surrogate on Windows, where two names may read alike.
// No local absolute path begins with "?" and no file name the launcher accepts holds one, so a key
// is never read as either; a path whose text begins with "?" gets a key as well.
std::string path_key(const std::filesystem::path& path);

// The path a key stands for; nothing when `text` is no key, or would name an empty path or one
// holding NUL.
std::optional<std::filesystem::path> path_of_key(std::string_view text);

// std::fopen with the name as the system spells it.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);

}  // namespace kav::platform
