#pragma once
// Starting programs with CreateProcessW: how a command line is written so that a program built
// with the usual C runtime reads back exactly the arguments given, and the one call that starts.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/wide.h"

namespace kav::platform::win {

// One argument as the C runtime's parser reads it back: quoted when empty or holding a blank,
// tab, line break or quote; backslashes doubled only where a quote follows them.
std::wstring quote_argument(std::wstring_view arg);
// The program (always quoted) followed by every argument, each after one blank.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

struct ProcessStart {
  std::filesystem::path program;     // absolute
  std::wstring command_line;         // the whole line, the program first
  DWORD flags = 0;                   // creation flags
  // The child's standard handles; when `redirect` is false it keeps the launcher's.
  bool redirect = false;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  std::filesystem::path working_dir; // empty keeps the launcher's
};

// A start that keeps the launcher's standard handles and working folder.
inline ProcessStart plain_start(std::filesystem::path program, std::wstring command_line, DWORD flags = 0) {
  return {.program = std::move(program),
          .command_line = std::move(command_line),
          .flags = flags,
          .redirect = false,
          .in = nullptr,
          .out = nullptr,
          .err = nullptr,
          .working_dir = {}};
}

struct Started {
  Handle process;
  DWORD pid = 0;
};

// Starts the process and closes its thread handle; never waits. The error is GetLastError's.
std::expected<Started, DWORD> create_process(const ProcessStart& start);

// The absolute path of a program: `name` itself when absolute, else the first match in an
// absolute folder of PATH, trying ".exe" after a name without an extension.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& name);

}  // namespace kav::platform::win
