#pragma once
// The launcher's own server list ("servers.json" in the launcher home) and the one rule for
// server addresses that every user of an address applies.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::play {

struct Server {
  std::string name;
  std::string address;
  bool operator==(const Server&) const = default;
};

using ServerList = std::vector<Server>;

// White space trimmed, trailing "/" removed, then 1 to 253 bytes of ASCII letters, digits and
// "-.:[]_". Fails with the translated "Ungültige Server-Adresse".
std::expected<std::string, std::string> normalize_server_address(std::string_view address);

std::filesystem::path servers_json_path();
ServerList default_servers();

// The stored list, or the defaults when the file is missing, unreadable or unusable.
ServerList load_servers();
// Writes the whole list; the message is the operating system's error text. A file on disk that is
// not a list is first kept aside as "servers.json.damaged-<millis>"; one that cannot be read is not
// replaced, which fails with its error.
std::expected<void, std::string> save_servers(const ServerList& servers);
// The first entry whose address is exactly `address` (letter case counts).
std::optional<Server> find_server(const ServerList& servers, std::string_view address);

// A server as the UI and the game-list reply see it: {"name", "address"}.
OrderedJson server_to_json(const Server& server);
OrderedJson servers_to_json(const ServerList& servers);
// Equal byte length, A-Z compared as a-z, every other byte exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The four commands; each answers the whole list after the operation, or one message.
std::expected<OrderedJson, std::string> servers_list();
std::expected<OrderedJson, std::string> server_add(std::string_view name, std::string_view address);
std::expected<OrderedJson, std::string> server_remove(std::string_view address);
std::expected<OrderedJson, std::string> server_reorder(const std::vector<std::string>& addresses);

}  // namespace kav::play
