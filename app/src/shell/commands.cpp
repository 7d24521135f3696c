// The launcher's one command table, in the order of the UI's command list. A command appears
// here only once its body is built; unknown names are answered by the framework.
#include "shell/dispatcher.h"

#include "install/install_command.h"
#include "install/update.h"

namespace kav::shell {

const CommandTable& command_table() {
  static const CommandTable table = {
      {"install", Mode::Async, {{"state", ArgType::State}, {"mc", ArgType::Text}, {"verify", ArgType::Boolean}},
       install::install_command},
      {"check_updates", Mode::Async, {}, [](const Args&) -> Result { return install::check_updates(); }},
  };
  return table;
}

}  // namespace kav::shell
