#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/env.h"
#include "platform/linux/detached.h"
#include "platform/native_path.h"
#include "platform/sys.h"

extern char** environ;

namespace kav::platform {

const int sys::program_not_found = ENOENT;

namespace {

bool names_utf8(const char* locale) {
  std::string text = locale ? locale : "";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

// The environment for a started program. Paths are UTF-8 bytes (a home named "Jörg"); a program
// (Java above all) reads its arguments and file names in its locale's encoding, so when the
// launcher's own character type is not UTF-8 the program gets LC_CTYPE=C.UTF-8. An LC_ALL that the
// user set stays as it is.
std::vector<std::string> program_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) out.emplace_back(*entry);
  const char* all = std::getenv("LC_ALL");
  if (all && *all) return out;
  const char* ctype = std::getenv("LC_CTYPE");
  const char* effective = ctype && *ctype ? ctype : std::getenv("LANG");
  if (names_utf8(effective)) return out;
  std::erase_if(out, [](const std::string& e) { return e.starts_with("LC_CTYPE="); });
  out.emplace_back("LC_CTYPE=C.UTF-8");
  return out;
}

}  // namespace

std::expected<void, std::string> sys::start_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
  auto pid = spawn_in_own_session(
      {.path = path_text(program), .args = args, .out = -1, .err = -1, .working_dir = {}, .ended = nullptr});
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  return {};
}

std::expected<pid_t, int> spawn_in_own_session(const DetachedStart& start) {
  std::vector<std::string> argv_text{start.path};
  argv_text.insert(argv_text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (start.out >= 0) posix_spawn_file_actions_adddup2(&actions, start.out, 1);
  if (start.err >= 0) posix_spawn_file_actions_adddup2(&actions, start.err, 2);
  if (!start.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> env_text = program_environment();
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, start.path.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  // Nobody waits for the program, but its exit must not leave a zombie that still looks alive.
  std::thread([pid, ended = start.ended] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The reaper must not end the program: what the callback throws is reported and dropped.
    try {
      if (ended) ended();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kavelnor Launcher: process end: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Kavelnor Launcher: process end: unknown failure\n");
    }
  }).detach();
  return pid;
}

std::optional<std::filesystem::path> sys::find_program_on_path(const std::filesystem::path& name) {
  std::string dirs = env_var("PATH").value_or("");
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would search the working folder.
    if (dir.empty() || dir[0] != '/') continue;
    std::filesystem::path candidate = path_from_text(dir) / name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace kav::platform
