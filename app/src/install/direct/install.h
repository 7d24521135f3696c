#pragma once
// The direct installer: everything a start of the game by the launcher itself needs from Mojang
// and Fabric (version document merged with the Fabric loader profile, Java runtime, client jar,
// libraries, assets), kept in the shared meta folder, and the plan of how to start it.
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/settings.h"
#include "install/direct/asset_index.h"
#include "install/direct/mojang.h"
#include "install/progress.h"
#include "platform/target.h"

namespace kav::install {

inline constexpr std::string_view piston_meta_host = "piston-meta.mojang.com";
inline constexpr std::string_view version_manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
inline constexpr std::string_view libraries_base_url = "https://libraries.minecraft.net/";
inline constexpr std::string_view resources_base_url = "https://resources.download.minecraft.net/";

struct LaunchPlan {
  std::filesystem::path java_exe;
  std::vector<std::filesystem::path> classpath;  // libraries in selection order, then the client jar
  std::string main_class;
  std::vector<Arg> jvm_arguments;   // unfiltered: the version's, then the profile's
  std::vector<Arg> game_arguments;  // likewise
  std::string version_id;           // the Fabric profile's id
  std::string asset_index_id;
};

// Makes version `mc` (already checked as a version name) with Fabric loader `loader` ready to
// start on `target`. Only java_path of the settings is read; `verify` also checks the digests of
// files already present.
std::expected<LaunchPlan, std::string> install_direct(const platform::TargetPlatform& target,
                                                      const ProgressReporter& progress, std::string_view mc,
                                                      std::string_view loader, const core::Settings& settings,
                                                      bool verify);

// ASCII letters, digits, "-", "." and "_" only (the empty text passes).
bool is_safe_id(std::string_view id);

// "group:artifact" for "group:artifact:version", "group:artifact:classifier" for longer names,
// the whole name for shorter ones: libraries with one identity replace each other.
std::string library_identity(std::string_view name);

// What the libraries of both documents add: class path entries and download jobs.
struct LibraryPlan {
  std::vector<std::filesystem::path> classpath;
  std::vector<core::DownloadJob> jobs;
};
// The profile's libraries, then the version's: rules applied, the first of an identity wins,
// every jar placed under `libraries` or skipped.
LibraryPlan select_libraries(const platform::TargetPlatform& target, const VersionJson& fabric,
                             const VersionJson& vanilla, const std::filesystem::path& libraries);

// One job per asset content: hashes of 40 hex digits only, stored in lower case under
// assets/objects, each content once however many names it has. `taken` holds the hashes
// already used.
std::vector<core::DownloadJob> asset_jobs(AssetIndex index, std::set<std::string>& taken);

}  // namespace kav::install
