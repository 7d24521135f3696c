#pragma once
// The official Minecraft Launcher: finding and opening it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

#include "platform/official_launcher.h"

namespace kav::play {

using OfficialLauncher = platform::OfficialLocation;

// The package family of the Store app.
inline constexpr const char* store_package_family = "Microsoft.4297127D64EC6_8wekyb3d8bbwe";

// "Der offizielle Minecraft Launcher ist nicht installiert. ...", translated.
std::string official_not_installed_message();

// Where the official launcher is, or nothing. Never fails.
std::optional<OfficialLauncher> find_official_launcher();

// Starts it without waiting; fails with "Der Minecraft Launcher ließ sich nicht öffnen: {error}".
std::expected<void, std::string> open_official_launcher(const OfficialLauncher& launcher);

// The Fabric profile of `mc` as a version of the official launcher, in the Minecraft folder:
// versions/kavelnor-<mc>/kavelnor-<mc>.json.
std::filesystem::path official_version_path(std::string_view mc);

// Writes a JSON value (pretty, keys in byte order, no final line break) through a temporary file
// "<name>.<random>.kavelnor-tmp" and a rename; a failed rename leaves the target as it was.
std::expected<void, std::string> write_json_atomic(const std::filesystem::path& path, const Json& value);

// "yyyy-mm-ddThh:mm:ss.mmmZ" of a Unix time in milliseconds.
std::string official_time_text(std::uint64_t unix_millis);

// Writes the version profile of `mc` and its empty jar, and adds or updates the launcher profile
// "kavelnor" in launcher_profiles.json (keeping a one-time backup of that file).
std::expected<void, std::string> write_official_profiles(std::string_view mc, std::string_view fabric_loader,
                                                         const core::Settings& settings);

}  // namespace kav::play
