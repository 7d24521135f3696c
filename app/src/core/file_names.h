#pragma once
// File names as the launcher's listings show them, and the way back from a shown name to the file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kav::core {

// The name as UTF-8 text; every byte that is no part of valid UTF-8 (a Linux name in another
// encoding) shows as U+FFFD. Windows names are UTF-16, where a lone surrogate shows as U+FFFD too.
std::string shown_file_name(const std::filesystem::path& name);

// The entry of `dir` that a listing showed as `name`, or gave as its key (platform::path_key), which
// names its entry exactly whether it exists or not; a key that names no single file name is
// "Ungültiger Dateiname". A name that names no entry as it is but holds U+FFFD stands for the one
// entry shown under it; several such entries make it ambiguous ("Ungültiger Dateiname"), none the
// error that no such file exists. A name without U+FFFD is always its own path, whether it exists
// or not.
std::expected<std::filesystem::path, std::string> find_shown_file(const std::filesystem::path& dir,
                                                                  std::string_view name);

// The file name that a listing's key stands for, or nothing when `name` is no key or names no
// single file name (a path, ".", "..").
std::optional<std::filesystem::path> file_name_of_key(std::string_view name);

// The shown name of what `name` (a shown name or a key) stands for; nothing for a key that names no
// single file name.
std::optional<std::string> shown_name_of(std::string_view name);

}  // namespace kav::core
