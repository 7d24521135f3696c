#pragma once
// Writing one whole file to disk, the step below the launcher's atomic writers.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kav::platform {

// Creates or empties `path`, writes all bytes and flushes them to the disk before returning,
// so a rename that follows never exposes a file whose data is not there yet. With
// `owner_only` the file is created readable by its owner alone (also when it existed).
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// Reads a whole regular file, or only its first `limit` bytes. Missing file → ENOENT; a folder in
// its place → EISDIR; never throws.
// Tests may install a failure for one path to stand in for a disk that cannot be read.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out,
                                std::size_t limit = static_cast<std::size_t>(-1));
void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error);

// Makes a folder private to its owner.
std::error_code make_owner_only_folder(const std::filesystem::path& path);

}  // namespace kav::platform

namespace kav::platform {

// Puts `from` in the place of `to` in one step, replacing `to` when it exists: readers see the
// whole old file or the whole new one. Both lie in the same folder.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kav::platform
