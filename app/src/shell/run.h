#pragma once

namespace kav::shell {

// Starts the launcher: the shared state, the command dispatcher and the main window; returns only
// by ending the process, when the main window has been closed.
[[noreturn]] void run();

}  // namespace kav::shell
