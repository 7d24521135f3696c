#pragma once
// The Java program that a direct start runs: the player's own Java, or one of Mojang's runtimes
// kept per runtime component under meta/runtime and refreshed from Mojang's runtime list.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/download.h"
#include "core/settings.h"
#include "install/direct/mojang.h"
#include "install/direct/runtime_docs.h"
#include "install/progress.h"
#include "platform/target.h"

namespace kav::install {

inline constexpr std::string_view launcher_meta_host = "launchermeta.mojang.com";
// The runtime list; the 40 hex digits are the list's fixed identifier.
inline constexpr std::string_view runtime_list_url =
    "https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
inline constexpr std::string_view default_runtime_component = "java-runtime-delta";
// Beside each installed runtime: the name of the build it holds, without a line end.
inline constexpr std::string_view runtime_marker_name = ".kavelnor-version";

std::filesystem::path runtime_dir();  // meta/runtime
// The target's Java program in meta/runtime/<component> (javaw.exe on Windows).
std::filesystem::path runtime_javaw_path(const platform::TargetPlatform& target, std::string_view component);

// What a runtime manifest asks to be made on disk besides the downloads.
struct RuntimeWork {
  std::vector<core::DownloadJob> jobs;
  std::vector<std::filesystem::path> executables;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;  // link path, where it points
};

// The downloads, executables and links of `manifest` in the runtime folder `folder`; the folders it
// names are made on the way. Entries that would land outside the folder, or pass through a link
// already there, are left out.
std::expected<RuntimeWork, std::string> lay_out_runtime(const platform::TargetPlatform& target,
                                                        const std::filesystem::path& folder,
                                                        const RuntimeManifest& manifest);

// The path of the Java program for `vanilla`, installing or refreshing its runtime when needed.
// Only the settings' java_path is read. Reports the stage "Java" only when files are fetched.
std::expected<std::filesystem::path, std::string> install_java(const platform::TargetPlatform& target,
                                                               const core::Settings& settings,
                                                               const VersionJson& vanilla,
                                                               const ProgressReporter& progress, bool verify);

}  // namespace kav::install
