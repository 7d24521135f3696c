#pragma once
// One way the Linux platform starts programs: in their own session (so they outlive the launcher
// and never get its terminal's signals), input from /dev/null, and reaped when they end.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kav::platform {

struct DetachedStart {
  std::string path;                  // the program, absolute
  std::vector<std::string> args;     // after the program's own name
  int out = -1, err = -1;            // descriptors for its output; -1 keeps the launcher's
  std::filesystem::path working_dir; // empty keeps the launcher's
  std::function<void()> ended;       // called on the reaping thread once the program has ended
};

// The process id, or the error number of the failed start.
std::expected<pid_t, int> spawn_in_own_session(const DetachedStart& start);

}  // namespace kav::platform
