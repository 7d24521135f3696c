#pragma once
// The official Minecraft Launcher: finding and opening it.
#include <expected>
#include <optional>
#include <string>

#include "platform/official_launcher.h"

namespace kav::play {

using OfficialLauncher = platform::OfficialLocation;

// The package family of the Store app.
inline constexpr const char* store_package_family = "Microsoft.4297127D64EC6_8wekyb3d8bbwe";

// Where the official launcher is, or nothing. Never fails.
std::optional<OfficialLauncher> find_official_launcher();

// Starts it without waiting; fails with "Der Minecraft Launcher ließ sich nicht öffnen: {error}".
std::expected<void, std::string> open_official_launcher(const OfficialLauncher& launcher);

}  // namespace kav::play
