#pragma once
// The game's key/value option files ("options.txt" with ":", "config/iris.properties" with "="):
// read into lines, look up or set single keys, write back. Lines that hold no key keep their
// text and place, so the launcher never disturbs what the game or the user wrote.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kav::play {

struct OptionLines {
  std::vector<std::string> lines;
  // Set when the file exists but could not be read: writing these lines back would drop the
  // ones we never saw, so `options_write` refuses.
  std::optional<std::error_code> read_error;
};

// "options.txt" in the instance folder of `mc` (a version name the caller has checked).
std::filesystem::path options_path(std::string_view mc);

// The file's lines without terminators: "\n", with any carriage returns before it, or carriage
// returns that end the file; a missing file has none.
OptionLines options_read(const std::filesystem::path& path);
// The value of the first line of `key`: the rest of the line after `key` and the separator.
std::optional<std::string> options_get(const OptionLines& options, std::string_view key, char separator);
// Replaces the first line of `key`, or appends one.
void options_set(OptionLines& options, std::string_view key, char separator, std::string_view value);
// Writes the lines, each ended by "\n", through a temporary file and rename, creating missing
// folders. Fails with the folder's error text alone, or "{path} nicht schreibbar: {error}".
std::expected<void, std::string> options_write(const std::filesystem::path& path, const OptionLines& options);

}  // namespace kav::play
