// The launcher's one command table, in the order of the UI's command list. A command appears
// here only once its body is built; unknown names are answered by the framework.
#include "shell/dispatcher.h"

namespace kav::shell {

const CommandTable& command_table() {
  static const CommandTable table = {
  };
  return table;
}

}  // namespace kav::shell
