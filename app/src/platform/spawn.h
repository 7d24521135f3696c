#pragma once
// Starting other programs (the official launcher, and on Windows the shell's helpers): never
// through a shell, never waited for. Tests replace the spawner to record what would start.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::platform {

struct ProgramCall {
  std::filesystem::path program;  // an absolute path, or a bare name looked up on PATH
  std::vector<std::string> args;  // handed over as they are, one argument each
};

using Spawner = std::function<std::expected<void, std::string>(const ProgramCall&)>;

// Starts the program detached; the error is the operating system's text.
std::expected<void, std::string> start_program(const ProgramCall& call);

// The absolute path of the program `name` found in an absolute folder on PATH, if any.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// Replaces the spawner for the life of the object (tests only); nesting restores in order.
class ScopedSpawner {
 public:
  explicit ScopedSpawner(Spawner spawner);
  ~ScopedSpawner();
  ScopedSpawner(const ScopedSpawner&) = delete;
  ScopedSpawner& operator=(const ScopedSpawner&) = delete;

 private:
  Spawner previous_;
};

}  // namespace kav::platform
