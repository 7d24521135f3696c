#include "testkit.h"

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/i18n.h"
#include "platform/env.h"

namespace kav::test {
namespace {

#ifdef _WIN32
std::wstring platform_wide(std::string_view text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}
#endif

}  // namespace

ScopedOfficialLauncher::ScopedOfficialLauncher(const std::filesystem::path& dir, bool present) {
#ifdef _WIN32
  program_ = dir / "Minecraft Launcher" / "MinecraftLauncher.exe";
  env_.push_back(std::make_unique<ScopedEnv>("LOCALAPPDATA", kav::platform::path_text(dir / "local")));
  env_.push_back(std::make_unique<ScopedEnv>("ProgramFiles(x86)", kav::platform::path_text(dir / "x86")));
  env_.push_back(std::make_unique<ScopedEnv>("ProgramFiles", kav::platform::path_text(dir)));
#else
  program_ = dir / "minecraft-launcher";
  env_.push_back(std::make_unique<ScopedEnv>("PATH", kav::platform::path_text(dir)));
#endif
  if (!present) return;
  write_text(program_, "#!/bin/true\n");
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
}

void set_file_time(const std::filesystem::path& path, std::int64_t unix_seconds) {
#ifdef _WIN32
  // FILETIME counts 100 ns steps since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(unix_seconds * 10000000 + 116444736000000000LL);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &time);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot set the time of " + kav::platform::path_text(path));
#else
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
#endif
}

std::filesystem::path quick_program() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, size)).parent_path() / "kav_echo_args.exe";
#else
  return "/bin/true";
#endif
}

bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Both the C library's copy of the environment and the system's, which the launcher reads.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(platform_wide(name).c_str(), platform_wide(value).c_str());
  SetEnvironmentVariableW(platform_wide(name).c_str(), platform_wide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
  _wputenv_s(platform_wide(name).c_str(), L"");
  SetEnvironmentVariableW(platform_wide(name).c_str(), nullptr);
#else
  unsetenv(name);
#endif
}

TempDir::TempDir(std::string_view name) {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        base / platform::path_from_text("kav-test-" + std::to_string(rd()) + std::to_string(rd()) + "-" + std::string(name));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

namespace {

// Removes a folder and what it holds, leaving what cannot be removed. Not
// std::filesystem::remove_all: under Wine it was seen to go round a folder of a test's home for good
// (the folder emptied, its removal refused), which hung the whole test program.
void remove_tree(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  for (const auto& entry : entries) {
    std::error_code kind;
    if (std::filesystem::is_directory(entry.symlink_status(kind)))
      remove_tree(entry.path());
    else
      std::filesystem::remove(entry.path(), kind);
  }
  std::filesystem::remove(dir, ec);
}

}  // namespace

TempDir::~TempDir() { remove_tree(path_); }

TempHome::TempHome(std::string_view name) : dir_(name) {
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"APPDATA", appdata()},
      {"USERPROFILE", profile()},
      {"HOME", profile()},
      {"XDG_DATA_HOME", dir_.path() / "xdg-data"},
      {"XDG_CONFIG_HOME", dir_.path() / "xdg-config"},
      {"XDG_CACHE_HOME", dir_.path() / "xdg-cache"},
  };
  for (const auto& [name, value] : vars) {
    // Read as the launcher reads it: on Windows the C library's narrow copy is in the ANSI code
    // page, where a name outside it comes back with question marks.
    saved_.emplace_back(name, kav::platform::env_var(name));
    std::filesystem::create_directories(value);
    set_env(name, kav::platform::path_text(value));
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value)
      set_env(name.c_str(), *value);
    else
      unset_env(name.c_str());
  }
}

TempHome& shared_home() {
  static auto* home = new TempHome();
  return *home;
}

std::filesystem::path trash_files() {
#ifdef _WIN32
  // Wine keeps its recycle bin in the XDG trash of the Linux side; scripts/test-windows names it.
  if (const char* wine_trash = std::getenv("KAV_WINE_TRASH_FILES")) return platform::path_from_text(wine_trash);
#endif
  return shared_home().root() / "xdg-data" / "Trash" / "files";
}

LanguageGuard::LanguageGuard() : saved_(core::current_language()) {}

LanguageGuard::~LanguageGuard() { core::set_current_language(saved_); }

void RecordingEventSink::emit(const std::string& event, const OrderedJson& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
}

std::vector<std::pair<std::string, OrderedJson>> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  saved_ = kav::platform::env_var(name);
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    set_env(name_, *saved_);
  else
    unset_env(name_);
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 0x0F];
  }
  return hex;
}

std::string hex_digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return to_hex(out, size);
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  saved_soft_ = limit.rlim_cur;
  // The signal would end the test; ignored, the write answers EFBIG instead.
  saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_soft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, saved_handler_);
}
#endif

std::string read_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // Opened the way the launcher's own reads open a file, which lets a writer replace it meanwhile.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
#else
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
#endif
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void make_sparse(const std::filesystem::path& path, std::uint64_t size) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + kav::platform::path_text(path));
  DWORD returned = 0;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool made = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) &&
                    SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  if (!made) throw std::runtime_error("cannot make " + kav::platform::path_text(path) + " sparse");
#else
  std::filesystem::resize_file(path, size);
#endif
}

#ifndef _WIN32
VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::string fd = std::to_string(fds[1]);
  std::array<const char*, 10> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp", nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("cannot start Xvfb");
  }
  pid_ = pid;
  close(fds[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}
#endif

#ifndef _WIN32
void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + kav::platform::path_text(path) + ": " + std::strerror(errno));
}

void make_socket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (kav::platform::path_text(path).size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + kav::platform::path_text(path));
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);  // the socket file stays behind
  if (!bound) throw std::runtime_error("socket " + kav::platform::path_text(path) + ": " + std::strerror(errno));
}
#endif

double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("KAV_TEST_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && value > 1.0 && value < 100.0 ? value : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * time_scale()));
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto text = [](std::chrono::milliseconds ms) {
    std::ostringstream out;
    if (ms.count() % 1000 == 0) out << ms.count() / 1000 << " s";
    else out << ms.count() << " ms";
    return out.str();
  };
  if (time_scale() == 1.0) return text(limit);
  std::ostringstream out;
  out << text(scaled(limit)) << " (" << text(limit) << " x" << time_scale() << " for the machine's load)";
  return out.str();
}

bool returns_promptly(const std::function<void()>& call, const std::vector<std::filesystem::path>& pipes,
                      std::chrono::milliseconds limit) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(scaled(limit)) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
#ifndef _WIN32
    for (const auto& pipe : pipes) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
#else
    (void)pipes;  // no named pipes in Windows' file system
#endif
  }
  done.get();
  return false;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += platform::path_from_text(suffix);
  return out;
}

std::string generic_text(const std::filesystem::path& path) {
  std::string text = platform::path_text(path);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

std::vector<std::string> names_beside(const std::filesystem::path& target) {
  std::vector<std::string> names;
  const std::string head = platform::path_text(target.filename()) + ".";
  // A folder that is not there holds nothing.
  std::error_code error;
  std::filesystem::directory_iterator it(target.parent_path(), error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name.starts_with(head)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int> run_test_in_children(const std::string& test_name, int count) {
  // The parent's sharding must not reach the children: each runs its one test whole.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unset_env(name);
  }
  const std::string filter = "--gtest_filter=" + test_name;
  std::vector<int> codes(static_cast<std::size_t>(count), -1);
#ifdef _WIN32
  wchar_t program[32768];
  const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
  std::vector<HANDLE> processes;
  for (int i = 0; i < count; ++i) {
    set_env("KAV_TEST_CHILD", std::to_string(i));
    std::wstring line = L"\"" + std::wstring(program, length) + L"\" --gtest_also_run_disabled_tests " +
                        std::wstring(filter.begin(), filter.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      processes.push_back(info.hProcess);
    } else {
      processes.push_back(nullptr);
    }
  }
  for (int i = 0; i < count; ++i) {
    HANDLE process = processes[static_cast<std::size_t>(i)];
    if (!process) continue;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) codes[static_cast<std::size_t>(i)] = static_cast<int>(code);
    CloseHandle(process);
  }
#else
  const std::string program = platform::path_text(std::filesystem::read_symlink("/proc/self/exe"));
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    set_env("KAV_TEST_CHILD", std::to_string(i));
    const char* argv[] = {program.c_str(), "--gtest_also_run_disabled_tests", filter.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid = -1;
    pids.push_back(pid);
  }
  for (int i = 0; i < count; ++i) {
    int status = 0;
    if (pids[static_cast<std::size_t>(i)] > 0 && waitpid(pids[static_cast<std::size_t>(i)], &status, 0) > 0 &&
        WIFEXITED(status))
      codes[static_cast<std::size_t>(i)] = WEXITSTATUS(status);
  }
#endif
  unset_env("KAV_TEST_CHILD");
  for (const auto& [name, value] : saved) {
    if (value) set_env(name.c_str(), *value);
  }
  return codes;
}

}  // namespace kav::test
