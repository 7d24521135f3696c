#include "play/servers_dat.h"

#include <algorithm>
#include <optional>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"

namespace kav::play {
namespace {

// The game's server list with an icon of a few kilobytes per server: hundreds of servers fit.
constexpr std::uint64_t servers_dat_limit = 8 * 1024 * 1024;

// The game's server list taken out of the root. A list of anything but compounds is what the
// game itself reads as empty; its elements could not share a list with a server entry anyway.
std::vector<NbtTag> take_server_list(NbtCompound& root) {
  auto it = std::ranges::find(root.entries, "servers", &NbtEntry::name);
  if (it == root.entries.end()) return {};
  std::vector<NbtTag> servers;
  if (auto* list = std::get_if<NbtList>(&it->value.value); list && (list->items.empty() || list->element_id == nbt_compound_id))
    servers = std::move(list->items);
  root.entries.erase(it);
  return servers;
}

void put_first(std::vector<NbtTag>& servers, std::string_view name, const std::string& address) {
  auto known = std::ranges::find_if(servers, [&](const NbtTag& tag) {
    const auto* compound = std::get_if<NbtCompound>(&tag.value);
    if (!compound) return false;
    auto ip = nbt_find_string(*compound, "ip");
    return ip && equal_ignoring_ascii_case(*ip, address);
  });
  if (known != servers.end()) {
    std::rotate(servers.begin(), known, known + 1);
    return;
  }
  // New text in the game's own encoding; entries already there keep the bytes the game wrote.
  NbtCompound entry{{{"ip", {to_game_text(address)}}, {"name", {to_game_text(name)}}}};
  servers.insert(servers.begin(), NbtTag{std::move(entry)});
}

}  // namespace

std::filesystem::path servers_dat_path(std::string_view mc) { return core::instance_dir(mc) / "servers.dat"; }

std::expected<void, std::string> write_servers_dat(std::string_view mc, std::string_view name,
                                                   std::string_view address) {
  auto normalized = normalize_server_address(address);
  if (!normalized) return std::unexpected(normalized.error());
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto path = servers_dat_path(mc);

  std::optional<std::string> old_bytes;
  if (auto read = core::read_file(path, servers_dat_limit)) {
    old_bytes = std::move(*read);
  } else if (!read.error().missing()) {
    // A file held by another program is not absent: replacing it would lose the game's list.
    return std::unexpected(core::os_error_text(read.error().error));
  }

  NbtCompound root;
  if (old_bytes && !old_bytes->empty()) {
    auto parsed = nbt_read_root(*old_bytes);
    if (!parsed) return std::unexpected(parsed.error());
    root = std::move(*parsed);
  }

  std::vector<NbtTag> servers = take_server_list(root);
  put_first(servers, core::trim_white_space(name), *normalized);
  root.entries.insert(root.entries.begin(), NbtEntry{"servers", {NbtList{nbt_compound_id, std::move(servers)}}});
  std::string bytes = nbt_write_root(root);

  if (old_bytes) {
    auto old_path = path;
    old_path += "_old";
    (void)core::write_file_atomic(old_path, *old_bytes);
  }
  if (auto written = core::write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
  return {};
}

ServerList read_game_servers(const std::vector<NbtTag>& elements) {
  ServerList out;
  for (const auto& element : elements) {
    const auto* compound = std::get_if<NbtCompound>(&element.value);
    if (!compound) continue;
    auto ip = nbt_find_string(*compound, "ip");
    if (!ip) continue;
    out.push_back({from_game_text(nbt_find_string(*compound, "name").value_or("")), from_game_text(*ip)});
  }
  return out;
}

std::expected<OrderedJson, std::string> server_to_game(std::string_view mc, std::string_view name,
                                                       std::string_view address) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(valid.error());
  if (auto written = write_servers_dat(mc, name, address); !written) return std::unexpected(written.error());
  return nullptr;
}

std::expected<OrderedJson, std::string> game_servers(std::string_view mc) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(valid.error());
  auto bytes = core::read_file(servers_dat_path(mc), servers_dat_limit);
  if (!bytes) return servers_to_json({});
  auto root = nbt_read_root(*bytes);
  if (!root) return servers_to_json({});
  for (const auto& entry : root->entries) {
    if (entry.name != "servers") continue;
    if (const auto* list = std::get_if<NbtList>(&entry.value.value)) return servers_to_json(read_game_servers(list->items));
  }
  return servers_to_json({});
}

}  // namespace kav::play
