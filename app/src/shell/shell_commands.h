#pragma once
// The shell's own small commands: the state picture, instance removal, and handing folders,
// reports, links and the official launcher to the system.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/state.h"

namespace kav::shell {

// Replies keep their key order (the state object is read by key order in the UI's tools).
using CommandResult = std::expected<OrderedJson, std::string>;

CommandResult get_state(const AppState& state);
CommandResult remove_instance(const AppState& state, std::string_view mc);
CommandResult open_folder(const std::optional<std::string>& mc, std::string_view which);
CommandResult open_file(std::string_view path);
CommandResult open_url(std::string_view url);
CommandResult open_minecraft_launcher();

// The link rule of open_url: https only, 8 to 2048 bytes, no white space, control characters or
// any of " < > ` ^ | \.
bool is_openable_link(std::string_view url);

}  // namespace kav::shell
