#pragma once
// What the benchmarks share: running a command as a measured child process, the loopback
// server plumbing (certificate files, a free port, waiting for the port to open), and the child
// processes of the benchmarks that drive the real program (started with a pipe on their output,
// read line by line, stopped, and their memory and that of their descendants).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::bench {

struct Measure {
  double wall = 0;
  double cpu = 0;
  double peak_mb = 0;
  int status = 0;
};

// A script for the launcher's page: the benchmarks have no network, so the page says in a dialog
// that the version list could not load. `closeOfflineNotice()` closes it as a player would, once the
// start page is up; left open, its blurred backdrop over the whole window would be blended again at
// every frame and be most of what a benchmark shows.
constexpr auto close_offline_notice = R"JS(
const closeOfflineNotice = async () => {
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 300 && !performance.getEntriesByName('start:home').length; i++) await wait(100);
  await wait(500);
  document.querySelectorAll('#modals [data-close]').forEach((b) => b.click());
};
)JS";

// The running benchmark program, so it can start itself in another mode.
std::string self_path();

// Helper mode ("--measure <out> -- <command...>"): runs the command as a child of this small
// process and writes what it cost, so the numbers are the command's own and not inherited from
// the driver's memory.
int measure_mode(const std::string& out, char** argv);

// Runs `command` through the helper mode and reads back what it cost.
Measure measure(const std::filesystem::path& work, std::vector<std::string> command);

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key);
int free_port();
bool port_open(int port);

// One line of the result table; `width` is the width of the name column.
void row(const char* name, const Measure& m, int width);

// Wall-clock milliseconds, comparable with the page's Date.now().
double now_ms();

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
  std::string buffer;
};

// Starts `argv` (searched in PATH unless it names a path) with the environment plus `extra_env`,
// its standard output into a pipe and, when `quiet_stderr`, its standard error into /dev/null.
// Exits the benchmark when it cannot start.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool quiet_stderr = true);

// The rest of the first output line that starts with `prefix`, waiting up to `limit`; lines before
// it are passed over. Nothing when the output ends or the time is up.
std::optional<std::string> line_starting(Child& child, std::string_view prefix, std::chrono::milliseconds limit);

// Ends the child (SIGTERM), waits for it and closes its pipe.
void stop(Child& child);

// Starts a private Xvfb display (1400x900, no TCP) and gives its name (":N") with the server's
// process, to be stopped at the end; nothing, with the reason on standard error, when it does not
// start within 15 s.
std::optional<std::string> start_xvfb(Child& xvfb);

std::string slurp(const std::filesystem::path& path);

// Makes a private, empty home for the real program under `home` (its data, home, XDG and runtime
// folders) and gives the environment that points it there, on `display`, with the page script
// `probe` run by its test hook.
std::vector<std::string> private_home_env(const std::filesystem::path& home, const std::string& display,
                                          const std::filesystem::path& probe);

// Resident memory in MB of one process, and the sum over all its descendants (the web engine's
// processes of the launcher).
double rss_mb(pid_t pid);
double descendants_rss_mb(pid_t root);

}  // namespace kav::bench
