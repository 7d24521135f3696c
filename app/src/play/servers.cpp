#include "play/servers.h"

#include <algorithm>

#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"

namespace kav::core::strict {

template <>
struct Record<play::Server> {
  static const Table<play::Server>& table() {
    static const Table<play::Server> t{"Server",
                                       {
                                           required("name", &play::Server::name),
                                           required("address", &play::Server::address),
                                       }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::play {
namespace {

constexpr std::size_t max_address_bytes = 253;
constexpr std::size_t max_name_code_points = 40;

bool is_address_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']' || c == '_';
}

// At most the first `limit` code points of `text`.
std::string_view first_code_points(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) i += core::code_point_at(text, i).second;
  return text.substr(0, i);
}

std::expected<OrderedJson, std::string> save_and_answer(const ServerList& servers) {
  if (auto saved = save_servers(servers); !saved) return std::unexpected(saved.error());
  return servers_to_json(servers);
}

void remove_address(ServerList& servers, std::string_view address) {
  std::erase_if(servers, [&](const Server& s) { return equal_ignoring_ascii_case(s.address, address); });
}

}  // namespace

std::expected<std::string, std::string> normalize_server_address(std::string_view address) {
  std::string_view text = core::trim_white_space(address);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.size() > max_address_bytes || !std::ranges::all_of(text, is_address_char))
    return std::unexpected(core::tr("Ungültige Server-Adresse"));
  return std::string(text);
}

std::filesystem::path servers_json_path() { return core::launcher_home() / "servers.json"; }

ServerList default_servers() { return {{"Hypixel", "mc.hypixel.net"}, {"Minehut.com", "minehut.com"}}; }

ServerList load_servers() {
  auto bytes = core::read_file(servers_json_path(), core::record_limit);
  if (!bytes) return default_servers();
  auto servers = core::strict::read_text<ServerList>(*bytes);
  if (!servers) return default_servers();
  return std::move(*servers);
}

std::expected<void, std::string> save_servers(const ServerList& servers) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto is_list = [](std::string_view text) { return core::strict::read_text<ServerList>(text).has_value(); };
  if (auto kept = core::keep_damaged_aside(servers_json_path(), core::record_limit, is_list); !kept)
    return std::unexpected(core::os_error_text(kept.error()));
  // Through a temporary file: a failed write must not leave half a list behind.
  if (auto written = core::write_file_replace(servers_json_path(), to_text(servers_to_json(servers), 2)); !written)
    return std::unexpected(core::os_error_text(written.error()));
  return {};
}

std::optional<Server> find_server(const ServerList& servers, std::string_view address) {
  for (const auto& s : servers)
    if (s.address == address) return s;
  return std::nullopt;
}

OrderedJson server_to_json(const Server& server) {
  OrderedJson j = OrderedJson::object();
  j["name"] = server.name;
  j["address"] = server.address;
  return j;
}

OrderedJson servers_to_json(const ServerList& servers) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : servers) list.push_back(server_to_json(s));
  return list;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

std::expected<OrderedJson, std::string> servers_list() { return servers_to_json(load_servers()); }

std::expected<OrderedJson, std::string> server_add(std::string_view name, std::string_view address) {
  auto normalized = normalize_server_address(address);
  if (!normalized) return std::unexpected(normalized.error());
  std::string_view trimmed = core::trim_white_space(name);
  std::string display = trimmed.empty() ? *normalized : std::string(first_code_points(trimmed, max_name_code_points));
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  ServerList servers = load_servers();
  remove_address(servers, *normalized);
  servers.push_back({std::move(display), *normalized});
  return save_and_answer(servers);
}

std::expected<OrderedJson, std::string> server_remove(std::string_view address) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  ServerList servers = load_servers();
  remove_address(servers, address);
  return save_and_answer(servers);
}

std::expected<OrderedJson, std::string> server_reorder(const std::vector<std::string>& addresses) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  ServerList old = load_servers();
  ServerList reordered;
  for (const auto& address : addresses)
    if (auto found = find_server(old, address)) reordered.push_back(std::move(*found));
  for (const auto& s : old)
    if (std::ranges::find(reordered, s) == reordered.end()) reordered.push_back(s);
  return save_and_answer(reordered);
}

}  // namespace kav::play
