#include "fakes/node_peer.h"
#include "platform/native_path.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace kav::test {
namespace {

// Starts a program; its stdout goes to the returned pipe end.
pid_t start_program(const std::string& program, std::vector<std::string> argv_text, int& out_fd) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (failed != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error(program + " does not start");
  }
  out_fd = pipe_fds[0];
  return pid;
}

// Starts node with the script.
pid_t start_node(const std::string& script, const std::vector<std::string>& args, int& out_fd) {
  std::vector<std::string> argv_text = {"node", kav::platform::path_text(peers_dir() / kav::platform::path_from_text(script))};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  return start_program("node", std::move(argv_text), out_fd);
}

NodeResult finish(pid_t pid, int fd) {
  NodeResult result;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

std::filesystem::path peers_dir() {
  static std::once_flag once;
  const std::filesystem::path dir = kav::platform::path_from_text(KAV_SOURCE_DIR) / "tests" / "peers";
  std::call_once(once, [&] {
    if (std::system(("'" + kav::platform::path_text(dir / "install") + "'").c_str()) != 0)
      throw std::runtime_error("the npm peers could not be installed");
  });
  return dir;
}

NodeResult run_node(const std::string& script, const std::vector<std::string>& args) {
  int fd = -1;
  pid_t pid = start_node(script, args, fd);
  return finish(pid, fd);
}

NodeResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  int fd = -1;
  pid_t pid = start_program(program, std::move(argv_text), fd);
  return finish(pid, fd);
}

NodeServer::NodeServer(const std::string& script, const std::vector<std::string>& args) {
  int fd = -1;
  pid_ = start_node(script, args, fd);
  // Loading the game's protocol data takes a while on a busy machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (line_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line_.push_back(c);
  }
  close(fd);
  if (!line_.empty() && line_.back() == '\n') line_.pop_back();
  else line_.clear();
}

NodeServer::~NodeServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace kav::test
