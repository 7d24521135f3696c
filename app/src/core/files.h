#pragma once
// The launcher's two whole-file writers and its copier. Each writes a temporary file made new and
// exclusive under a name of its own beside the target (platform::TemporaryFile) and renames it over
// the target, so readers see the whole old file or the whole new one, also while another launcher
// process writes the same file. A temporary file is removed when a step fails; one left by a write
// that was cut off is removed once it is stale, by a later write in its folder or at the next start,
// and only when it is a regular file of this user. Both writers create missing parent folders through
// `create_folders`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace kav::core {

struct WriteOptions {
  // Create the file readable and writable by its owner only (files that hold a secret).
  bool owner_only = false;
  // The ending of the temporary file's name when it is not the writer's own (".part", ".tmp").
  std::string_view temporary_suffix = {};
};

// For data from the network: temporary file "<name>.<random>.part".
// Fails with "Ordner {dir} nicht anlegbar: {error}" or "{path} nicht schreibbar: {error}",
// translated. Called on a background thread; it blocks until the data is on disk.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   WriteOptions options = {});

// For the launcher's own records: temporary file "<name>.<random>.tmp".
// Fails with the operating system's error; the caller words the message.
std::expected<void, std::error_code> write_file_replace(const std::filesystem::path& path, std::string_view bytes,
                                                        WriteOptions options = {});

// Copies the regular file `source` to "<target>.<random><temporary_suffix>" beside the target and
// renames that over the target: the target is the whole old file or the whole copy, never a piece.
// The copy keeps the source's permissions. Fails with the operating system's error.
std::expected<void, std::error_code> copy_file_replace(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       std::string_view temporary_suffix);

// A new temporary file beside `target` for a writer of its own (a download). The stale temporary
// files that interrupted writes of any target left in its folder are removed first, when the folder
// is due a look: once, and again once something left there can have gone stale since.
std::expected<platform::TemporaryFile, std::error_code> create_temporary(const std::filesystem::path& target,
                                                                        std::string_view suffix, bool owner_only);

// A folder the launcher writes in, with how many levels of folders below it hold its files too.
struct WrittenFolder {
  std::filesystem::path path;
  int depth = 0;
};

// Removes the stale temporary files that writes cut off in an earlier run left in `folders`, never
// following a link to a folder and looking at a bounded number of entries in all. It reads the
// folders: the start calls it off the window's thread.
void remove_stale_temporaries(const std::vector<WrittenFolder>& folders);

// Call before writing a record over `path`. A file there that `valid` rejects is first copied
// aside as "<name>.damaged-<millis>" (readable by its owner only), so the write does not take what
// the user could still rescue. A file larger than `max_size`, its reader's bound, is damaged too and
// is moved aside unread, and so is a symbolic link, which is never followed. A file there that
// cannot be read must not be replaced: that fails with its error, as does a failed copy. A missing
// or valid file passes.
std::expected<void, std::error_code> keep_damaged_aside(const std::filesystem::path& path, std::uint64_t max_size,
                                                        const std::function<bool(std::string_view)>& valid);

// Held while a record is read, changed and written back: one holder at a time among the threads of
// this process and among all launcher processes on the same home (a lock on "launcher.lock" in the
// home). A thread may take it again while it holds it. Only that step holds it, never a download
// or a copy, and a reader takes none. The wait for it is bounded (`set_records_lock_wait`): past
// it, `take` fails with a message that another launcher is changing the data, and a lock file that
// cannot be used (a folder, pipe or link in its place, which is left as it is) fails with its
// error; either way the caller writes nothing. Held by one thread, which also ends it.
class RecordsLock {
 public:
  static std::expected<RecordsLock, std::string> take();
  // With a wait of its own; zero for work that is skipped when another holds the lock (the start).
  static std::expected<RecordsLock, std::string> take(std::chrono::milliseconds wait);
  RecordsLock(RecordsLock&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  RecordsLock& operator=(RecordsLock&&) = delete;
  RecordsLock(const RecordsLock&) = delete;
  RecordsLock& operator=(const RecordsLock&) = delete;
  ~RecordsLock();

 private:
  RecordsLock() = default;
  bool owned_ = false;
};

// How long `RecordsLock::take` waits for another holder: a few seconds unless a test sets it.
void set_records_lock_wait(std::chrono::milliseconds wait);

// The lock file of `RecordsLock`.
std::filesystem::path records_lock_path();

// Why a read gave no bytes: the file is not there, or it is there and is not read (a folder, pipe,
// device or socket in its place, a file larger than its reader takes, no permission, a disk
// error). `error` holds the operating system's error, or platform::FileRefusal::NotRegularFile.
struct ReadFailure {
  enum class Kind { Missing, Unreadable };
  Kind kind;
  std::error_code error;
  bool missing() const { return kind == Kind::Missing; }
};

// The one reader of whole files: the file's bytes when it is a regular file of at most `max_size`
// bytes, or why not. Opening never blocks (see platform::ReadableFile) and a larger file is
// refused from its size, unread: past its reader's bound a file counts as damaged. Never throws.
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path, std::uint64_t max_size);

// Only the first `count` bytes of a regular file of any size.
std::expected<std::string, ReadFailure> read_file_start(const std::filesystem::path& path, std::size_t count);

// A regular file opened for reading in pieces (a log's tail, a digest over a large file).
std::expected<platform::ReadableFile, ReadFailure> open_file(const std::filesystem::path& path);

// The bounds of the launcher's own records, which the launcher writes itself: far above what they
// ever hold, far below what would stall the thread that reads them.
inline constexpr std::uint64_t small_record_limit = 1024 * 1024;  // settings, instance record, state files
inline constexpr std::uint64_t record_limit = 4 * 1024 * 1024;    // lists the user fills (servers, content, capes)

// Creates `dir` with every missing ancestor. When the launcher home is among the folders
// created, it is made private to its owner. Use this for every folder under the launcher home.
// `created`, when given, receives each folder made here, outermost first, even when a later
// one fails.
std::error_code create_folders(const std::filesystem::path& dir, std::vector<std::filesystem::path>* created = nullptr);

// The operating system's text for an error, as messages show it (see platform/os_error.h).
using platform::os_error_text;

}  // namespace kav::core
