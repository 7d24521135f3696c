#pragma once
// The player name to show and look up when nobody typed one in: the settings' name, else the
// signed-in account's, else the last name the game logged in one of the instances.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::accounts {

// The first usable "Setting user: " name in the first 256 KiB of a game log's text.
std::optional<std::string> logged_player_name(std::string_view log_start);

// Command whoami: {name: text or null, detected: false only for the settings' name}. Never fails.
std::expected<OrderedJson, std::string> whoami_command();

}  // namespace kav::accounts
