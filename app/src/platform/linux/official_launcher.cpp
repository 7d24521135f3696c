#include "platform/official_launcher.h"

#include "platform/spawn.h"

namespace kav::platform {

std::optional<OfficialLocation> locate_official_launcher() {
  if (auto program = find_program_on_path("minecraft-launcher")) return OfficialProgram{*program};
  return std::nullopt;
}

}  // namespace kav::platform
