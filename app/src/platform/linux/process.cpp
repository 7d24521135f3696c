#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/linux/detached.h"

extern char** environ;

namespace kav::platform {
namespace {

// A small /proc file read whole; nothing when it cannot be opened.
std::optional<std::string> read_proc(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct StatLine {
  std::uint32_t ppid = 0;
  std::uint64_t start_time = 0;
};

// /proc/<pid>/stat: the name in parentheses may hold anything, so fields are counted from the
// last ")". Field 4 is the parent, field 22 the start time in clock ticks since boot.
std::optional<StatLine> read_stat(std::uint32_t pid) {
  auto text = read_proc("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest(*text);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 (the state).
  if (fields.size() < 20) return std::nullopt;
  StatLine line;
  auto number = [](std::string_view s, auto& out) {
    return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
  };
  if (!number(fields[1], line.ppid) || !number(fields[19], line.start_time)) return std::nullopt;
  return line;
}

std::vector<std::uint32_t> all_pids() {
  std::vector<std::uint32_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Stops and records every live process below the stopped ones, until no new one appears.
void stop_descendants(std::map<std::uint32_t, std::uint64_t>& stopped) {
  for (bool found = true; found;) {
    found = false;
    for (std::uint32_t pid : all_pids()) {
      if (stopped.contains(pid)) continue;
      auto stat = read_stat(pid);
      if (!stat || !stopped.contains(stat->ppid)) continue;
      ::kill(static_cast<pid_t>(pid), SIGSTOP);
      stopped.emplace(pid, stat->start_time);
      found = true;
    }
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  for (std::uint32_t pid : all_pids()) {
    auto comm = read_proc("/proc/" + std::to_string(pid) + "/comm");
    if (!comm) continue;
    if (comm->ends_with('\n')) comm->pop_back();
    std::transform(comm->begin(), comm->end(), comm->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.push_back({pid, std::move(*comm)});
  }
  return out;
}

bool is_java_program_name(std::string_view name) { return name == "java"; }

std::string argument_file_bytes(std::string text) { return text; }

std::optional<std::string> process_command_line(std::uint32_t pid) {
  auto text = read_proc("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text || text->empty()) return std::nullopt;
  if (text->ends_with('\0')) text->pop_back();
  std::replace(text->begin(), text->end(), '\0', ' ');
  return text;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

bool kill_process_tree(std::uint32_t pid, std::uint64_t start_time) {
  if (pid == 0 || process_start_time(pid) != start_time) return false;
  // Freeze the tree first so that no process can start another one while it is collected.
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
  std::map<std::uint32_t, std::uint64_t> tree{{pid, start_time}};
  stop_descendants(tree);
  for (const auto& [member, started] : tree) {
    if (process_start_time(member) == started) ::kill(static_cast<pid_t>(member), SIGKILL);
  }
  return true;
}

std::expected<GameOutput, std::string> open_game_output(const std::filesystem::path& path) {
  GameOutput output;
  output.out_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output.out_ < 0) return std::unexpected(os_error_text(errno));
  output.err_ = ::fcntl(static_cast<int>(output.out_), F_DUPFD_CLOEXEC, 0);
  if (output.err_ < 0) return std::unexpected(os_error_text(errno));
  return output;
}

std::expected<std::uint32_t, std::string> start_game_process(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& working_dir,
                                                             GameOutput output, std::function<void()> ended) {
  auto pid = spawn_in_own_session({.path = path_text(program),
                                   .args = args,
                                   .out = static_cast<int>(output.out_),
                                   .err = static_cast<int>(output.err_),
                                   .working_dir = working_dir,
                                   .ended = std::move(ended)});
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace kav::platform
