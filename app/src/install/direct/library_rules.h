#pragma once
// Three small pure functions that turn what a version document says about a file into
// decisions and paths on the target system.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "install/direct/mojang.h"
#include "platform/target.h"

namespace kav::install {

// Whether rule-guarded libraries and arguments apply on `target`: an empty list allows;
// otherwise the last rule that applies decides, and when none applies the answer is no.
bool rules_allow(const platform::TargetPlatform& target, std::span<const Rule> rules, bool has_custom_resolution);

// "group:artifact:version[:classifier...][@extension]" -> "group/as/path/artifact/version/file",
// or nothing when the coordinate has fewer than three pieces.
std::optional<std::string> maven_path(std::string_view name);

// `relative` ("/" or "\" separated) placed under `base`, or nothing when a piece is empty, "." or
// "..", holds ":" or a control character, or (where the target has them) names a device.
std::optional<std::filesystem::path> join_relative_path(const platform::TargetPlatform& target,
                                                        const std::filesystem::path& base, std::string_view relative);

}  // namespace kav::install
