#include "core/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/i18n.h"
#include "core/paths.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/native_path.h"

namespace kav::core {
namespace {

namespace fs = std::filesystem;

// One lock per target path, kept only while someone holds or waits for it.
class TargetLock {
 public:
  explicit TargetLock(const std::filesystem::path& target) : key_(key_of(target)) {
    {
      std::lock_guard lock(registry_mutex());
      auto& slot = registry()[key_];
      if (!slot) slot = std::make_unique<Entry>();
      ++slot->users;
      entry_ = slot.get();
    }
    entry_->mutex.lock();
  }
  ~TargetLock() {
    entry_->mutex.unlock();
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(key_);
    if (--it->second->users == 0) registry().erase(it);
  }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };

  // The same file reached by two spellings still gets one lock.
  static std::string key_of(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    return platform::path_text(full.lexically_normal());
  }
  static std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::unique_ptr<Entry>>& registry() {
    static std::map<std::string, std::unique_ptr<Entry>> r;
    return r;
  }

  std::string key_;
  Entry* entry_ = nullptr;
};

// A temporary file nobody changed for this long belongs to a writer that was cut off: every
// writer finishes its file within moments, and a download changes its file while data arrives.
constexpr std::chrono::minutes stale_after{10};

using StaleClock = std::chrono::system_clock;

// The launcher's wall clock, which tests can set.
StaleClock::time_point stale_clock_now() {
  return StaleClock::time_point(std::chrono::duration_cast<StaleClock::duration>(
      std::chrono::milliseconds(platform::unix_millis())));
}

// The endings of the launcher's own temporary files: downloads, records, copies.
constexpr std::string_view own_suffixes[] = {".part", ".tmp", ".kavelnor-tmp"};

// How many entries the start looks at in all, so that a huge folder cannot keep it busy.
constexpr std::size_t start_look_budget = 200000;

// When each folder is due its next look for stale temporary files. A writer looks through its
// folder only when it is due, so filling a folder of n files reads it about once instead of n
// times. It is due again once a temporary file seen there, or one a writer cut off later left, can
// have gone stale. When the table is full, a forgotten folder is merely looked through again.
class FolderLooks {
 public:
  // True when `folder` is due; it then counts as looked through until `settle` gives its next time.
  bool claim(const fs::path::string_type& folder, StaleClock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = due_.find(folder);
    // A time further ahead than one period means the clock was set back since.
    if (it != due_.end() && now < it->second && it->second - now <= stale_after) return false;
    if (it == due_.end() && due_.size() >= max_folders) {
      std::erase_if(due_, [&](const auto& entry) { return entry.second <= now; });
      if (due_.size() >= max_folders) due_.clear();
    }
    due_[folder] = now + stale_after;
    return true;
  }
  void settle(const fs::path::string_type& folder, StaleClock::time_point due) {
    std::lock_guard lock(mutex_);
    if (auto it = due_.find(folder); it != due_.end()) it->second = due;
  }

 private:
  static constexpr std::size_t max_folders = 4096;
  std::mutex mutex_;
  std::map<fs::path::string_type, StaleClock::time_point> due_;
};

FolderLooks& folder_looks() {
  static FolderLooks looks;
  return looks;
}

// One key for one folder however it is spelled; a writer's ending of its own gets a look of its own.
fs::path::string_type folder_key(const fs::path& folder, std::string_view extra_suffix) {
  std::error_code error;
  const fs::path full = fs::absolute(folder, error);
  fs::path::string_type key = (error ? folder : full).lexically_normal().native();
  if (!extra_suffix.empty()) {
    key.push_back(0);
    key.append(extra_suffix.begin(), extra_suffix.end());
  }
  return key;
}

bool is_own_temporary(const fs::path& name, std::string_view extra_suffix) {
  for (std::string_view suffix : own_suffixes) {
    if (platform::is_any_temporary_name(name, suffix)) return true;
  }
  return !extra_suffix.empty() && platform::is_any_temporary_name(name, extra_suffix);
}

// Reads `folder` once, at most `budget` entries. With `sweep` the stale temporary files of every
// target in it go, and the answer is when the next one left there can go stale. Folders in it
// (never a link to one) go to `subfolders` when given.
StaleClock::time_point look_through(const fs::path& folder, std::string_view extra_suffix, bool sweep,
                                    std::vector<fs::path>* subfolders, std::size_t& budget) {
  const StaleClock::time_point now = stale_clock_now();
  StaleClock::time_point due = now + stale_after;
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end && budget > 0; it.increment(error), --budget) {
    std::error_code ignored;
    if (subfolders && it->is_directory(ignored) && !it->is_symlink(ignored)) {
      subfolders->push_back(it->path());
      continue;
    }
    if (!sweep || !is_own_temporary(it->path().filename(), extra_suffix)) continue;
    const auto changed = platform::remove_if_stale(it->path(), now - stale_after);
    if (changed && *changed + stale_after < due) due = *changed + stale_after;
  }
  return due;
}

// Before a write in `folder`: the stale temporary files there go, when the folder is due a look.
void sweep_when_due(const fs::path& folder, std::string_view suffix) {
  std::string_view extra = suffix;
  for (std::string_view own : own_suffixes) {
    if (own == suffix) extra = {};
  }
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  const auto key = folder_key(where, extra);
  if (!folder_looks().claim(key, stale_clock_now())) return;
  std::size_t budget = static_cast<std::size_t>(-1);  // a write's own folder is read whole
  folder_looks().settle(key, look_through(where, extra, true, nullptr, budget));
}

// Writes `fill`'s bytes into a new temporary file beside `target` and puts it in the target's place.
std::error_code replace_through_temporary(const fs::path& target, std::string_view suffix, bool owner_only,
                                          const std::function<std::error_code(platform::TemporaryFile&)>& fill) {
  auto tmp = create_temporary(target, suffix, owner_only);
  if (!tmp) return tmp.error();
  if (auto failed = fill(*tmp)) return failed;
  return tmp->replace(target);
}

struct RecordsLockState {
  std::recursive_timed_mutex mutex;
  int depth = 0;
  std::optional<platform::ProcessLock> held;
  // Long enough for any other launcher's one read-change-write, short enough for the window's
  // thread to wait on.
  std::atomic<std::chrono::milliseconds::rep> wait{3000};
};

RecordsLockState& records_lock_state() {
  static RecordsLockState state;
  return state;
}

fs::path parent_of(const fs::path& path) { return path.has_relative_path() ? path.parent_path() : fs::path(); }

}  // namespace

namespace {

ReadFailure read_failure(const std::error_code& error) {
  // A missing folder on the way counts as a missing file, as does a dangling name.
  bool missing = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  return ReadFailure{missing ? ReadFailure::Kind::Missing : ReadFailure::Kind::Unreadable, error};
}

}  // namespace

std::expected<std::string, ReadFailure> read_file(const fs::path& path, std::uint64_t max_size) {
  std::string bytes;
  std::error_code error = platform::read_whole_file(path, bytes, max_size);
  if (!error) return bytes;
  return std::unexpected(read_failure(error));
}

std::expected<std::string, ReadFailure> read_file_start(const fs::path& path, std::size_t count) {
  auto file = open_file(path);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  if (auto error = file->read_at(0, count, bytes)) return std::unexpected(read_failure(error));
  return bytes;
}

std::expected<platform::ReadableFile, ReadFailure> open_file(const fs::path& path) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::unexpected(read_failure(file.error()));
  return std::move(*file);
}

std::error_code create_folders(const fs::path& dir, std::vector<fs::path>* created) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Walk down from the first missing ancestor so that each created folder is known.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  const fs::path home = launcher_home().lexically_normal();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && ec) {
      if (fs::is_directory(*it)) continue;  // made by someone else meanwhile
      return ec;
    }
    if (created) created->push_back(*it);
    if (it->lexically_normal() == home) {
      if (auto failed = platform::make_owner_only_folder(*it)) return failed;
    }
  }
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::expected<platform::TemporaryFile, std::error_code> create_temporary(const fs::path& target,
                                                                        std::string_view suffix, bool owner_only) {
  // The one name that earlier versions wrote through belongs to this target alone.
  fs::path fixed_name = target;
  fixed_name += platform::path_from_text(suffix);
  platform::remove_if_stale(fixed_name, stale_clock_now() - stale_after);
  sweep_when_due(target.has_relative_path() ? target.parent_path() : fs::path(), suffix);
  return platform::TemporaryFile::create(target, suffix, owner_only);
}

void remove_stale_temporaries(const std::vector<WrittenFolder>& folders) {
  std::size_t budget = start_look_budget;
  for (const WrittenFolder& top : folders) {
    std::vector<std::pair<fs::path, int>> pending = {{top.path, top.depth}};
    while (!pending.empty() && budget > 0) {
      auto [folder, depth] = std::move(pending.back());
      pending.pop_back();
      // A folder a writer looked through a moment ago is only passed on the way down.
      const auto key = folder_key(folder, {});
      const bool due = folder_looks().claim(key, stale_clock_now());
      std::vector<fs::path> below;
      const auto next = look_through(folder, {}, due, depth > 0 ? &below : nullptr, budget);
      if (due) folder_looks().settle(key, next);
      for (fs::path& sub : below) pending.emplace_back(std::move(sub), depth - 1);
    }
  }
}

std::expected<RecordsLock, std::string> RecordsLock::take() {
  return take(std::chrono::milliseconds(records_lock_state().wait.load()));
}

std::expected<RecordsLock, std::string> RecordsLock::take(std::chrono::milliseconds wait) {
  RecordsLockState& state = records_lock_state();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto busy = [] { return tr("Ein anderer Kavelnor Launcher ändert gerade deine Daten. Versuch es gleich noch einmal."); };
  if (!state.mutex.try_lock_until(deadline)) return std::unexpected(busy());
  RecordsLock lock;
  lock.owned_ = true;
  if (state.depth++ > 0) return lock;
  const fs::path file = records_lock_path();
  std::error_code failed = create_folders(file.parent_path());
  if (!failed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto held = platform::ProcessLock::acquire(file, std::max(left, std::chrono::milliseconds(0)));
    if (held) {
      state.held.emplace(std::move(*held));
      return lock;
    }
    failed = held.error();
  }
  // `lock` gives back the thread's hold as it goes.
  if (failed == std::errc::timed_out) return std::unexpected(busy());
  std::string message = fill_placeholder(tr("Die Sperrdatei {path} ist nicht nutzbar: {error}"), "{path}",
                                         platform::path_text(file));
  return std::unexpected(fill_placeholder(std::move(message), "{error}", os_error_text(failed)));
}

RecordsLock::~RecordsLock() {
  if (!owned_) return;
  RecordsLockState& state = records_lock_state();
  if (--state.depth == 0) state.held.reset();
  state.mutex.unlock();
}

void set_records_lock_wait(std::chrono::milliseconds wait) { records_lock_state().wait = wait.count(); }

fs::path records_lock_path() { return launcher_home() / "launcher.lock"; }

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes, WriteOptions options) {
  TargetLock hold(path);
  fs::path dir = parent_of(path);
  if (auto failed = create_folders(dir)) {
    std::string message = fill_placeholder(tr("Ordner {dir} nicht anlegbar: {error}"), "{dir}", platform::path_text(dir));
    return std::unexpected(fill_placeholder(std::move(message), "{error}", os_error_text(failed)));
  }
  const auto write = [&](platform::TemporaryFile& tmp) { return tmp.write(bytes); };
  const std::string_view suffix = options.temporary_suffix.empty() ? ".part" : options.temporary_suffix;
  if (auto failed = replace_through_temporary(path, suffix, options.owner_only, write)) {
    std::string message = fill_placeholder(tr("{path} nicht schreibbar: {error}"), "{path}", platform::path_text(path));
    return std::unexpected(fill_placeholder(std::move(message), "{error}", os_error_text(failed)));
  }
  return {};
}

std::expected<void, std::error_code> write_file_replace(const fs::path& path, std::string_view bytes,
                                                        WriteOptions options) {
  TargetLock hold(path);
  if (auto failed = create_folders(parent_of(path))) return std::unexpected(failed);
  const auto write = [&](platform::TemporaryFile& tmp) { return tmp.write(bytes); };
  const std::string_view suffix = options.temporary_suffix.empty() ? ".tmp" : options.temporary_suffix;
  if (auto failed = replace_through_temporary(path, suffix, options.owner_only, write)) return std::unexpected(failed);
  return {};
}

std::expected<void, std::error_code> copy_file_replace(const fs::path& source, const fs::path& target,
                                                       std::string_view temporary_suffix) {
  TargetLock hold(target);
  const auto copy = [&](platform::TemporaryFile& tmp) { return tmp.copy_from(source); };
  if (auto failed = replace_through_temporary(target, temporary_suffix, false, copy)) return std::unexpected(failed);
  return {};
}

std::expected<void, std::error_code> keep_damaged_aside(const fs::path& path, std::uint64_t max_size,
                                                        const std::function<bool(std::string_view)>& valid) {
  fs::path aside = path;
  aside += platform::path_from_text(".damaged-" + std::to_string(platform::unix_millis()));
  const auto move_aside = [&]() -> std::expected<void, std::error_code> {
    if (auto failed = platform::replace_file(path, aside)) return std::unexpected(failed);
    return {};
  };
  auto file = platform::ReadableFile::open(path, platform::ReadableFile::Links::Refuse);
  if (!file) {
    const std::error_code& error = file.error();
    if (read_failure(error).missing()) return {};
    // A link is set aside as the link it is, renamed and never read: what it points to is not ours.
    if (error == std::errc::too_many_symbolic_link_levels) return move_aside();
    return std::unexpected(error);
  }
  // Past its bound a record counts as damaged; it is moved aside whole instead of being read.
  if (file->size() > max_size) return move_aside();
  std::string current;
  if (auto failed = file->read_at(0, static_cast<std::size_t>(max_size) + 1, current)) return std::unexpected(failed);
  if (current.size() > max_size) return move_aside();
  if (valid(current)) return {};
  // The copy is the user's alone, whoever could read the record.
  return write_file_replace(aside, current, {.owner_only = true});
}

}  // namespace kav::core
