#include "platform/os_error.h"
#include "platform/sys.h"
#include "platform/windows/start.h"

namespace kav::platform::sys {

const int program_not_found = static_cast<int>(ERROR_FILE_NOT_FOUND);

std::optional<std::filesystem::path> find_program_on_path(const std::filesystem::path& name) {
  return win::resolve_program(name);
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  // Default settings: no creation flags, the launcher's standard handles; never waited for.
  auto started = win::create_process(win::plain_start(program, win::command_line(program, args)));
  if (!started) return std::unexpected(os_error_text(static_cast<int>(started.error())));
  return {};
}

}  // namespace kav::platform::sys
