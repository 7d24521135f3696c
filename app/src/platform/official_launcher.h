#pragma once
// Where the official Minecraft Launcher is installed on this system.
#include <filesystem>
#include <optional>
#include <variant>

namespace kav::platform {

struct OfficialStoreApp {};  // the Microsoft Store app (Windows only)
struct OfficialProgram {
  std::filesystem::path path;  // the launcher's program file
};
using OfficialLocation = std::variant<OfficialStoreApp, OfficialProgram>;

// On Linux the launcher is the program "minecraft-launcher" on PATH.
std::optional<OfficialLocation> locate_official_launcher();

}  // namespace kav::platform
