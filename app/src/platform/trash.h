#pragma once
// Moving a file or folder to the user's recycle bin (trash). Never deletes outright.
#include <expected>
#include <filesystem>
#include <string>

namespace kav::platform {

struct TrashFailure {
  bool in_use = false;  // another program holds the file
  int code = 0;         // the system's error code
  std::string text;     // the system's description
};

// Moves `path` (a file, or a folder with everything in it) to the trash in one operation. A path
// that does not exist counts as moved; any other failure, including failing to look at the path,
// is reported.
std::expected<void, TrashFailure> move_to_trash(const std::filesystem::path& path);

#ifdef _WIN32
// What a result code of the shell's file operation means.
TrashFailure trash_failure(int code);
#endif

}  // namespace kav::platform
