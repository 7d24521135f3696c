/*
 * Runs the benchmarks' child processes and reads what they cost. measure() starts this same
 * program again in its helper mode: measure_mode() forks the real command, reaps it with wait4 to
 * get its resource use, and writes wall time, CPU, peak memory and exit status to a file that
 * measure() then parses. spawn() starts a process with its standard output on a pipe, and
 * line_starting() reads that pipe through Child::buffer, which keeps leftover text between calls.
 * stop() ends the process and resets the Child. start_xvfb() reuses line_starting() on the pipe
 * that carries the display number, and the memory helpers read the status files under /proc.
 */
#include "harness.h"

#include <openssl/pem.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace kav::bench {

// /proc/self/exe links to the running executable, so it can be started again whatever path
// launched it.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

int measure_mode(const std::string& out, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The command's output goes to /dev/null so it does not mix with the result table; if that
    // fails, the child exits with 127, as when execvp fails.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reaps this one child and fills its usage; on Linux ru_maxrss is in kilobytes, hence the
  // division by 1024 below.
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // User plus system time, e.g. 1 s 250000 µs and 0 s 500000 µs give 1.75 s.
  const double cpu =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  std::ofstream(out) << wall << " " << cpu << " " << usage.ru_maxrss / 1024.0 << " "
                     << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << "\n";
  return 0;
}

Measure measure(const fs::path& work, std::vector<std::string> command) {
  const std::string out = (work / "measure.txt").string();
  std::vector<std::string> args{self_path(), "--measure", out, "--"};
  args.insert(args.end(), command.begin(), command.end());
  // Text printed so far goes out before the child starts.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The figures come only through the file, so the helper must have finished first; a missing or
  // short file leaves the fields at zero.
  waitpid(pid, nullptr, 0);
  Measure m;
  std::ifstream(out) >> m.wall >> m.cpu >> m.peak_mb >> m.status;
  return m;
}

void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (cert) PEM_write_X509(file, cert);
  if (key) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused loopback port, which getsockname reports; the socket is
  // closed so that a server can then bind it.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool port_open(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // A connect that succeeds means something listens on that loopback port; a refusal gives false.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void row(const char* name, const Measure& m, int width) {
  // %-*s takes the width from the argument before the name; any nonzero status adds the FAILED
  // mark.
  std::printf("  %-*s wall %7.3f s   cpu %7.3f s   peak RSS %7.1f MB%s\n", width, name, m.wall, m.cpu, m.peak_mb,
              m.status ? "   (FAILED)" : "");
}

double now_ms() {
  // system_clock counts from the Unix epoch, as Date.now() does; steady_clock would not.
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool quiet_stderr) {
  int fds[2];
  // Neither pipe end leaks into the program; the dup2 action still installs the write end as its
  // fd 1, because dup2 clears close-on-exec on the copy.
  if (pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawnp takes non-const char pointers, so the arguments are copied into strings that
  // outlive the call.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read report end-of-file once the child's side closes.
  close(fds[1]);
  child.out = fds[0];
  return child;
}

std::optional<std::string> line_starting(Child& child, std::string_view prefix, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Whole lines are taken from the buffer and those without the prefix are dropped; a partial
    // last line stays for the next read or call.
    for (auto nl = child.buffer.find('\n'); nl != std::string::npos; nl = child.buffer.find('\n')) {
      std::string line = child.buffer.substr(0, nl);
      child.buffer.erase(0, nl + 1);
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child.out, POLLIN, 0};
    // On a timeout or interruption the loop recomputes the time left, which ends the wait once the
    // deadline has passed.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(child.out, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    child.buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void stop(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
  }
  if (child.out >= 0) close(child.out);
  // After the reset, pid and out are -1, so a second stop does nothing.
  child = Child{};
}

std::optional<std::string> start_xvfb(Child& xvfb) {
  int display_fds[2];
  if (pipe(display_fds) != 0) return std::nullopt;
  // -displayfd makes Xvfb write its display number as a line to that descriptor; plain pipe leaves
  // it open across exec, so Xvfb inherits it.
  xvfb = spawn({"Xvfb", "-displayfd", std::to_string(display_fds[1]), "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {});
  close(display_fds[1]);
  Child reader;
  reader.out = display_fds[0];
  // An empty prefix takes the first whole line, e.g. "99" becomes ":99".
  auto number = line_starting(reader, "", std::chrono::seconds(15));
  close(display_fds[0]);
  if (!number) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return std::nullopt;
  }
  return ":" + *number;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> private_home_env(const fs::path& home, const std::string& display, const fs::path& probe) {
  for (const char* d : {"appdata", "home", "xdg-data", "xdg-config", "xdg-cache", "runtime"})
    fs::create_directories(home / d);
  // Restricts the runtime folder to its owner (mode 0700), as XDG_RUNTIME_DIR requires.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  return {"DISPLAY=" + display,
          "KAVELNOR_TEST_SCRIPT=" + probe.string(),
          "NO_AT_BRIDGE=1",
          "GDK_BACKEND=x11",
          "APPDATA=" + (home / "appdata").string(),
          "USERPROFILE=" + (home / "home").string(),
          "HOME=" + (home / "home").string(),
          "XDG_DATA_HOME=" + (home / "xdg-data").string(),
          "XDG_CONFIG_HOME=" + (home / "xdg-config").string(),
          "XDG_CACHE_HOME=" + (home / "xdg-cache").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
}

double rss_mb(pid_t pid) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double descendants_rss_mb(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries in /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    std::istringstream status(slurp(entry.path() / "status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:")) parent[pid] = std::stoi(line.substr(5));
      if (line.starts_with("VmRSS:")) rss[pid] = std::stod(line.substr(6)) / 1024.0;
    }
  }
  double total = 0;
  for (const auto& [pid, mb] : rss) {
    // The walk starts at each process's parent and climbs until pid 1 or an unknown pid, so the
    // root's own memory is not counted.
    for (pid_t up = parent.count(pid) ? parent[pid] : 0; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        total += mb;
        break;
      }
    }
  }
  return total;
}

}  // namespace kav::bench
