#pragma once
// The IPC command `install`: installs, updates or repairs the client in one instance.
#include "shell/dispatcher.h"

namespace kav::install {

// Arguments `mc` (text) and `verify` (bool); answers the new instance record.
shell::Result install_command(const shell::Args& args);

}  // namespace kav::install
