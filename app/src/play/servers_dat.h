#pragma once
// The game's own server list, "servers.dat" in an instance folder: putting a server first before
// a join, and listing what the game knows.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "play/nbt.h"
#include "play/servers.h"

namespace kav::play {

std::filesystem::path servers_dat_path(std::string_view mc);

// Puts the server with that address (letter case ignored) at the top of the game's list, or a
// new entry {ip, name} when the game does not know it. The old file is kept as
// "servers.dat_old"; the new one is written through "servers.dat.part" and a rename.
std::expected<void, std::string> write_servers_dat(std::string_view mc, std::string_view name,
                                                   std::string_view address);

// The compounds of the game's "servers" list that have a String "ip".
ServerList read_game_servers(const std::vector<NbtTag>& elements);

// Commands: null or a message; the game's list (empty when the file is missing or damaged).
std::expected<OrderedJson, std::string> server_to_game(std::string_view mc, std::string_view name,
                                                       std::string_view address);
std::expected<OrderedJson, std::string> game_servers(std::string_view mc);

}  // namespace kav::play
