#include "play/official.h"

#include "core/i18n.h"
#include "platform/spawn.h"

namespace kav::play {

std::optional<OfficialLauncher> find_official_launcher() { return platform::locate_official_launcher(); }

std::expected<void, std::string> open_official_launcher(const OfficialLauncher& launcher) {
  platform::ProgramCall call;
  if (const auto* program = std::get_if<platform::OfficialProgram>(&launcher)) {
    call.program = program->path;
  } else {
    call.program = "explorer.exe";
    call.args = {std::string("shell:AppsFolder\\") + store_package_family + "!Minecraft"};
  }
  auto started = platform::start_program(call);
  if (!started)
    return std::unexpected(
        core::fill_placeholder(core::tr("Der Minecraft Launcher ließ sich nicht öffnen: {error}"), "{error}",
                               started.error()));
  return {};
}

}  // namespace kav::play
