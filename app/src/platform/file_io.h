#pragma once
// Reading and writing files on disk, the step below the launcher's readers and atomic writers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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
  // With `Links::Refuse` a symbolic link (on Windows any reparse point) under the name itself is not
  // followed and fails with ELOOP (std::errc::too_many_symbolic_link_levels).
  enum class Links { Follow, Refuse };
  static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path,
                                                           Links links = Links::Follow);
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
  friend class TemporaryFile;
  ReadableFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// A file made new for one write beside the file it is to replace, named
// "<target's name>.<16 hex digits><suffix>" in the target's folder. It is created new and
// exclusive: whatever stands under a name already (a file, a link, a pipe) is never opened, followed
// or waited on, and another name is drawn instead, so no two writers share a temporary file. It is
// removed again when the object goes without `replace`.
class TemporaryFile {
 public:
  // With `owner_only` the file is readable and writable by its owner alone.
  static std::expected<TemporaryFile, std::error_code> create(const std::filesystem::path& target,
                                                              std::string_view suffix, bool owner_only);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  std::error_code write(std::string_view bytes);
  // Appends the regular file `from` (opened as `ReadableFile` opens files, so never waited on) and
  // gives this file `from`'s permissions. A read failure installed for `from` by a test fails it.
  std::error_code copy_from(const std::filesystem::path& from);
  // Flushes the bytes to the disk (unless `flush` is false), closes the file and puts it in the
  // place of `target` in one step. On failure the temporary file is removed.
  std::error_code replace(const std::filesystem::path& target, bool flush = true);

 private:
  TemporaryFile(std::filesystem::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void discard();
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// Tests may install a failure for one target to stand in for a disk that cannot be written: every
// `TemporaryFile::create` for that target then fails with it.
void set_write_failure_for_tests(const std::filesystem::path& target, std::error_code error);

// Whether `name` is one that `TemporaryFile::create` gives with `suffix` for some target.
bool is_any_temporary_name(const std::filesystem::path& name, std::string_view suffix);

// Removes the temporary file `path` that a writer left when it was cut off: only a regular file of
// this user (no link, pipe or folder, nothing of another user) that nobody changed after
// `stale_before`, so that a writer in another process still at work keeps its file. For such a file
// changed later, the time it was changed; nothing for anything else.
std::optional<std::chrono::system_clock::time_point> remove_if_stale(
    const std::filesystem::path& path, std::chrono::system_clock::time_point stale_before);

// Creates `path` as a new empty regular file; an existing name (also a link or a pipe) is left as
// it is and fails with EEXIST.
std::error_code create_new_empty_file(const std::filesystem::path& path);

// An exclusive lock that holds across the processes of this user, on a lock file created when
// missing; the object releases it. `acquire` tries for at most `wait`: while another holder keeps it
// that long, it fails with std::errc::timed_out. Only a regular file under the name itself is
// locked: a folder (EISDIR), a link (ELOOP, never followed) or anything else
// (FileRefusal::NotRegularFile) fails at once and is left as it is.
class ProcessLock {
 public:
  static std::expected<ProcessLock, std::error_code> acquire(const std::filesystem::path& file,
                                                             std::chrono::milliseconds wait);
  ProcessLock(ProcessLock&& other) noexcept;
  ProcessLock& operator=(ProcessLock&& other) noexcept;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock();

 private:
  explicit ProcessLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

// Reads a whole regular file of at most `max_size` bytes through `ReadableFile`. A larger file is
// refused from its size alone (EFBIG), and so is one that grows past the bound while it is read.
// Never throws.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_size);

// Tests may install a failure for one path to stand in for a disk that cannot be read; every
// open of that path through `ReadableFile` then fails with it.
void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error);

// Makes a folder private to its owner.
std::error_code make_owner_only_folder(const std::filesystem::path& path);

}  // namespace kav::platform

namespace kav::platform {

// Puts `from` in the place of `to` in one step, replacing `to` when it exists: readers see the
// whole old file or the whole new one. Both lie in the same folder.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kav::platform
