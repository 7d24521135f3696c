#pragma once
// `mods_import`: files dropped on the window copied into the instance's content folders: jars
// into mods, archives with shaders (and no pack description) into shaderpacks, other archives
// into resourcepacks.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::content {

// Each path is a local absolute path as text, or the drop's key for it (platform::path_key).
std::expected<OrderedJson, std::string> mods_import(std::string_view mc, const std::vector<std::string>& paths);

}  // namespace kav::content
