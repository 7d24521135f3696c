#pragma once
// `content_toggle` and `content_remove`: switching one content file on or off (a mod by its
// ".disabled" name, a pack in the game's option files) and deleting it to the recycle bin. Both
// take the file as the listing gave it: its shown name, or its key, which names it exactly.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/state.h"

namespace kav::content {

// The name as the listing shows it (and the game's option files name it), or "Ungültiger Dateiname"
// unless `file` (a listed name, or the listing's key) is a safe file name.
std::expected<std::string, std::string> check_content_file_name(std::string_view file);
// Moves the mod between "<base>" and "<base>.disabled"; a missing source is no failure. `file` is
// its listed name or the listing's key, as for the commands.
std::expected<void, std::string> set_mod_enabled(std::string_view mc, std::string_view file, bool enable);

std::expected<OrderedJson, std::string> content_toggle(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind, std::string_view file, bool enabled);
std::expected<OrderedJson, std::string> content_remove(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind, std::string_view file);

}  // namespace kav::content
