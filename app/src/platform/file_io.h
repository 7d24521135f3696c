#pragma once
// Reading and writing files on disk, the step below the launcher's readers and atomic writers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kav::platform {

// Why a file that is there is not read: something other than a regular file stands under its name
// (a pipe, a device or a socket, or a link to one). A folder gives EISDIR, a file above its
// reader's size bound EFBIG (std::errc::file_too_large).
enum class FileRefusal { NotRegularFile = 1 };

}  // namespace kav::platform

template <>
struct std::is_error_code_enum<kav::platform::FileRefusal> : std::true_type {};

namespace kav::platform {

class FileRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int) const override { return "not a regular file"; }
};
inline const std::error_category& file_refusal_category() {
  static const FileRefusalCategory category;
  return category;
}
inline std::error_code make_error_code(FileRefusal refusal) {
  return {static_cast<int>(refusal), file_refusal_category()};
}

// A regular file opened for reading. Opening never waits for anything: whatever stands under the
// name, the call returns at once, and only a regular file is opened for reading (a folder →
// EISDIR, anything else → FileRefusal::NotRegularFile, missing → ENOENT). Every reader of a file
// goes through here.
class ReadableFile {
 public:
  static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The size when it was opened; a reader checks its bound against it before reading.
  std::uint64_t size() const { return size_; }
  // Appends up to `count` bytes from `offset` to `out`; fewer only at the end of the file.
  std::error_code read_at(std::uint64_t offset, std::size_t count, std::string& out) const;

 private:
  ReadableFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// Creates or empties `path`, writes all bytes and flushes them to the disk before returning,
// so a rename that follows never exposes a file whose data is not there yet. With
// `owner_only` the file is created readable by its owner alone (also when it existed).
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// Reads a whole regular file of at most `max_size` bytes through `ReadableFile`. A larger file is
// refused from its size alone (EFBIG), and so is one that grows past the bound while it is read.
// Never throws.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_size);

// Tests may install a failure for one path to stand in for a disk that cannot be read; every
// open of that path through `ReadableFile` then fails with it.
void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error);

// Copies the regular file `from` to `to` (created or emptied) and flushes the copy to the disk.
// Anything but a regular file is refused without waiting on it. A read failure installed for
// `from` by a test fails the copy as well.
std::error_code copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a folder private to its owner.
std::error_code make_owner_only_folder(const std::filesystem::path& path);

}  // namespace kav::platform

namespace kav::platform {

// Puts `from` in the place of `to` in one step, replacing `to` when it exists: readers see the
// whole old file or the whole new one. Both lie in the same folder.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kav::platform
