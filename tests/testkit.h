#pragma once
// Helpers shared by the tests: private home folders and an event recorder.
#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/native_path.h"
#include "shell/events.h"

namespace kav::test {

// A name with a letter outside ASCII, a CJK name and an emoji: every temporary folder carries it, so
// that every test meets paths that are not ASCII, as a player named Jörg does.
inline constexpr std::string_view non_ascii_name = "J\u00f6rg-\u5c71\u7530-\U0001F3AE";

// A fresh temporary folder, removed with everything in it at the end of the scope. Its name holds
// `name`.
class TempDir {
 public:
  TempDir(std::string_view name = non_ascii_name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points APPDATA, USERPROFILE, HOME and the XDG folders at private temporary folders for the
// life of the object, and restores them afterwards.
class TempHome {
 public:
  TempHome(std::string_view name = non_ascii_name);
  ~TempHome();
  std::filesystem::path appdata() const { return dir_.path() / "appdata"; }
  std::filesystem::path profile() const { return dir_.path() / "home"; }
  std::filesystem::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// GLib reads HOME and the XDG folders once per process, so every test that reaches GIO (the
// trash, the default programs) works in this one private home, made on the first call and kept
// until the process ends.
TempHome& shared_home();
// The trash's files folder inside the shared home.
std::filesystem::path trash_files();

// Restores the process language at the end of the scope.
class LanguageGuard {
 public:
  LanguageGuard();
  ~LanguageGuard();
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;

 private:
  std::string saved_;
};

// Records every event in order; safe to use from several threads.
class RecordingEventSink final : public shell::EventSink {
 public:
  void emit(const std::string& event, const OrderedJson& payload) override;
  std::vector<std::pair<std::string, OrderedJson>> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, OrderedJson>> events_;
};

// Sets an environment variable for the life of the object, then restores it (or unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The official launcher where this build looks for it (Linux: a program "minecraft-launcher" on
// PATH; Windows: "Minecraft Launcher\MinecraftLauncher.exe" in the program-files folder, no Store
// app), below `dir`; with `present` false, none anywhere. For the life of the object.
class ScopedOfficialLauncher {
 public:
  explicit ScopedOfficialLauncher(const std::filesystem::path& dir, bool present = true);
  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path program_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Sets the time of last change of a file or folder, also before 1970 (which the C runtime of
// Windows cannot set).
void set_file_time(const std::filesystem::path& path, std::int64_t unix_seconds);

// A program that starts and ends at once: /bin/true on Linux; on Windows the tests' stand-in for
// javaw.exe (kav_echo_args.exe beside the test program), which writes back its arguments.
std::filesystem::path quick_program();

// Whether the test program runs under Wine (its ntdll exports wine_get_version). Tests skip what
// Wine does not implement, saying so, only there.
bool running_under_wine();
#define KAV_SKIP_UNDER_WINE(reason) \
  if (::kav::test::running_under_wine()) GTEST_SKIP() << "Wine does not implement " << (reason)

// Sets or removes an environment variable, for the C library and the system alike.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Lower-case hex of bytes, and of a digest computed here independently of the launcher's code.
std::string to_hex(const unsigned char* data, std::size_t size);
std::string hex_digest(const EVP_MD* md, std::string_view data);

#ifndef _WIN32
// A private X server (Xvfb) for tests that open real windows; stopped at the end of the scope.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":<number>"

 private:
  int pid_ = -1;
  std::string name_;
};
#endif

#ifndef _WIN32
// Caps the size of every file the process writes for the life of the object: a write past the cap
// fails with EFBIG part way through, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t saved_soft_ = 0;
  void (*saved_handler_)(int) = nullptr;
};
#endif

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
// The path with `suffix` (text) added to its last name: "a/b.json" and ".tmp" give "a/b.json.tmp".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);
// The path as text with "/" between its names on every system.
std::string generic_text(const std::filesystem::path& path);
// Makes the file `size` bytes long without writing or taking them on the disk: holes on Linux, a
// sparse file on Windows (where a plain file takes all its length on the disk at once).
void make_sparse(const std::filesystem::path& path, std::uint64_t size);

#ifndef _WIN32
// Special files in place of a regular one (the parent folder is made): a named pipe, and a
// listening-free Unix socket.
void make_fifo(const std::filesystem::path& path);
void make_socket(const std::filesystem::path& path);
#endif

// Bounded waits: a limit that suits an idle machine, stretched on a busy one by the factor in
// KAV_TEST_TIME_SCALE (scripts/test sets it from the machine's load; 1 when unset or below 1). A
// test waits for its event, so only a failing one waits the whole limit.
double time_scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);
// The limit as a failure names it: "60 s", or "150 s (60 s x2.5 for the machine's load)".
std::string limit_text(std::chrono::milliseconds limit);

// The names in `target`'s folder that begin with the target's name and a dot (temporary files of its
// writers, copies set aside), sorted; the target itself is not among them.
std::vector<std::string> names_beside(const std::filesystem::path& target);

// Runs this test program again in `count` processes at once, each with the one test `test_name`
// ("Suite.DISABLED_Name") and the environment of this process plus KAV_TEST_CHILD=<its index>;
// answers their exit codes once all have ended.
std::vector<int> run_test_in_children(const std::string& test_name, int count);

// Runs `call` and answers whether it came back within `limit`. A call that did not (a reader
// waiting on a pipe) is set free by opening every pipe of `pipes` for writing and closing it
// again until the call returns, so the failing test still ends.
bool returns_promptly(const std::function<void()>& call, const std::vector<std::filesystem::path>& pipes,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kav::test
