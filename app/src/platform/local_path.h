#pragma once
// Whether a path handed in by the UI names a local absolute path.
#include <string_view>

namespace kav::platform {

// Windows: a drive letter, ":", a separator ("\" or "/") and at least one more byte.
bool is_local_absolute_path_windows(std::string_view text);
// POSIX: begins with "/" but not "//".
bool is_local_absolute_path_posix(std::string_view text);
// The rule of the system this build runs on. Neither rule allows control characters
// (code points below 32 and from 127 to 159).
bool is_local_absolute_path(std::string_view text);

}  // namespace kav::platform
