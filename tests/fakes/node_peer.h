#pragma once
// The npm peers of tests/peers (real third-party implementations of the game's formats),
// installed on first use and run with node.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kav::test {

// tests/peers, with its packages installed (once per machine; safe from parallel tests).
std::filesystem::path peers_dir();

struct NodeResult {
  int exit_code = -1;
  std::string out;
};

// Runs a peer script to its end; stderr passes through to the test's output.
NodeResult run_node(const std::string& script, const std::vector<std::string>& args);

// Any other peer program (by path, or found on PATH), run to its end the same way.
NodeResult run_program(const std::string& program, const std::vector<std::string>& args);

// A peer script that serves until it is stopped; it prints one line when it is ready.
class NodeServer {
 public:
  NodeServer(const std::string& script, const std::vector<std::string>& args);
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;
  // The first line the script printed (without the line break).
  const std::string& ready_line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

}  // namespace kav::test
