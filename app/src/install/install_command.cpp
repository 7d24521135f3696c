#include "install/install_command.h"

#include "core/i18n.h"
#include "install/client.h"
#include "install/instance.h"
#include "install/progress.h"

namespace kav::install {

shell::Result install_command(const shell::Args& args) {
  const std::string& mc = args.text("mc");
  if (auto valid = check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));

  shell::AppState& state = args.state();
  if (state.running_game_version() == mc) return std::unexpected(core::tr("Schließ zuerst Minecraft."));

  // One atomic exchange decides between two installs (or an install and a launch) that arrive
  // together; the claim gives the flag back on every way out of the flow.
  auto claim = shell::BusyClaim::claim(state);
  if (!claim) return std::unexpected(core::tr("Es läuft schon eine Installation. Warte kurz."));

  const ProgressReporter progress(args.events(), mc);
  auto record = install_client(progress, mc, true, args.boolean("verify"));
  if (!record) return std::unexpected(std::move(record.error()));
  return installed_to_json(*record);
}

}  // namespace kav::install
