#include "content/listing.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "content/kinds.h"
#include "content/packs.h"
#include "content/content_store.h"
#include "content/version.h"
#include "core/blocking.h"
#include "core/download.h"
#include "core/encoding.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/net.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/native_path.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

struct Item {
  fs::path path;
  std::string name;  // as shown
  std::string lower;
  std::uint64_t size = 0;
  bool folder = false;
  std::optional<std::string> digest;  // SHA-1 of a file that was read
};

bool is_listed(ContentKind kind, const Item& item) {
  const std::string_view extension = kind_extension(kind);
  if (kind == ContentKind::Mod)
    return !item.folder && (item.lower.ends_with(extension) || item.lower.ends_with(std::string(extension) + ".disabled"));
  return item.folder || item.lower.ends_with(extension);
}

std::expected<std::vector<Item>, std::string> list_folder(const fs::path& dir, ContentKind kind) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::unexpected(core::os_error_text(error));
  std::vector<Item> items;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    const auto link = it->symlink_status(entry_error);
    if (entry_error) continue;
    Item item;
    item.path = it->path();
    item.name = core::shown_file_name(item.path.filename());
    item.lower = core::to_lower(item.name);
    // A linked folder counts as no folder.
    item.folder = fs::is_directory(link);
    if (!item.folder) {
      const auto size = it->file_size(entry_error);
      item.size = entry_error ? 0 : size;
    }
    if (is_listed(kind, item)) items.push_back(std::move(item));
  }
  return items;
}

// Digests every file that may be looked up, on the blocking pool, each file streamed.
void hash_items(std::vector<Item>& items) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;
  for (auto& item : items) {
    if (item.folder || is_launcher_managed(item.lower)) continue;
    ++pending;
    core::run_blocking([&, path = item.path, target = &item.digest] {
      auto digest = core::hash_file(path, core::ExpectedHash::Algorithm::Sha1);
      std::lock_guard lock(mutex);
      *target = std::move(digest);
      if (--pending == 0) done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return pending == 0; });
}

// A POST of a JSON body answered by a map from digest to version; any failure is no answer.
std::optional<std::map<std::string, Version>> post_for_versions(const std::string& url, const Json& body) {
  const core::HttpRequest request{.method = "POST",
                                  .url = url,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = to_text(body),
                                  .timeout = std::nullopt,
                                  .follow_redirects = true};
  auto response = core::http_client().send(request);
  if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
  auto versions = read_version_map(*response);
  if (!versions) return std::nullopt;
  return std::move(*versions);
}

Json project_titles(const std::set<std::string>& ids) {
  const std::string list = to_text(Json(std::vector<std::string>(ids.begin(), ids.end())));
  auto reply = core::get_json(std::string(modrinth_api_base) + "/projects?ids=" + core::percent_encode(list));
  if (!reply || !reply->is_array()) return Json::array();
  return std::move(*reply);
}

// Files the store does not know yet are looked up by digest; the answer is filed in the store.
void identify(ContentKind kind, std::string_view mc, const std::vector<Item>& items, Store& store) {
  std::map<std::string, std::string> pending;  // digest -> key; a later file of one digest wins
  for (const auto& item : items) {
    if (!item.digest) continue;
    const auto key = content_store_key(kind, item.name);
    if (!store.files.contains(key) && !store.unknown.contains(key)) pending[*item.digest] = key;
  }
  if (pending.empty()) return;

  Json hashes = Json::array();
  for (const auto& [digest, key] : pending) hashes.push_back(digest);
  // Without a readable answer nothing is learned: the files are asked about again next time
  // instead of being written off as unknown because of a network failure.
  auto versions = post_for_versions(std::string(modrinth_api_base) + "/version_files",
                                    Json{{"hashes", std::move(hashes)}, {"algorithm", "sha1"}});
  if (!versions) return;

  std::set<std::string> ids;
  for (const auto& [digest, version] : *versions) ids.insert(version.project_id);
  const Json projects = ids.empty() ? Json::array() : project_titles(ids);

  for (const auto& [digest, key] : pending) {
    auto found = versions->find(digest);
    if (found == versions->end()) {
      store.unknown.insert(key);
      continue;
    }
    const Version& version = found->second;
    Entry entry{version.project_id, version.id, "", std::nullopt, version.version_number, false};
    for (const Json& project : projects) {
      if (!project.is_object() || project.value("id", Json()) != Json(version.project_id)) continue;
      ProjectLabel label = read_project_label(project);
      if (label.title) entry.title = std::move(*label.title);
      entry.icon = std::move(label.icon);
      break;
    }
    store.files.insert_or_assign(key, std::move(entry));
  }
  // Filed into the store as it is after the lookup, which another command may have changed.
  (void)update_content_store(mc, [&](Store& now) {
    for (const auto& [digest, key] : pending) {
      if (auto found = store.files.find(key); found != store.files.end()) now.files.insert_or_assign(key, found->second);
      else if (store.unknown.contains(key)) now.unknown.insert(key);
    }
  });
}

// File name -> the version text of a newer version of its project.
std::map<std::string, std::string> find_updates(ContentKind kind, std::string_view mc, const std::vector<Item>& items,
                                                const Store& store) {
  std::vector<std::pair<const Item*, const Entry*>> known;
  Json hashes = Json::array();
  for (const auto& item : items) {
    if (!item.digest) continue;
    auto entry = store.files.find(content_store_key(kind, item.name));
    if (entry == store.files.end()) continue;
    known.emplace_back(&item, &entry->second);
    hashes.push_back(*item.digest);
  }
  if (known.empty()) return {};
  const Json game_versions = kind == ContentKind::Mod ? Json::array({std::string(mc)}) : Json(compatible_game_versions(mc));
  auto versions = post_for_versions(std::string(modrinth_api_base) + "/version_files/update",
                                    Json{{"hashes", std::move(hashes)},
                                         {"algorithm", "sha1"},
                                         {"loaders", Json::array({std::string(kind_loader(kind))})},
                                         {"game_versions", game_versions}});
  if (!versions) return {};
  std::map<std::string, std::string> updates;
  for (const auto& [item, entry] : known) {
    auto found = versions->find(*item->digest);
    if (found == versions->end()) continue;
    const Version& newer = found->second;
    const bool same_file = std::any_of(newer.files.begin(), newer.files.end(), [&](const VersionFile& file) {
      auto sha1 = file.hashes.find("sha1");
      return sha1 != file.hashes.end() && sha1->second == *item->digest;
    });
    if (newer.id != entry->version_id && newer.project_id == entry->project_id && !same_file)
      updates[item->name] = newer.version_number;
  }
  return updates;
}

std::string row_title(std::string_view base, std::string_view lower_base, const Entry* entry) {
  for (const auto& [prefix, product] : {std::pair{std::string_view("kavelnor-"), std::string_view("Kavelnor ")},
                                        std::pair{std::string_view("fabric-api-"), std::string_view("Fabric API ")}}) {
    if (!lower_base.starts_with(prefix) || base.size() < prefix.size()) continue;
    std::string_view rest = base.substr(prefix.size());
    return std::string(product) + std::string(rest.substr(0, rest.find('+')));
  }
  if (entry && !entry->title.empty()) return entry->title;
  std::string_view name = base;
  while (name.ends_with(".jar")) name.remove_suffix(4);
  while (name.ends_with(".zip")) name.remove_suffix(4);
  std::string title(name);
  std::replace(title.begin(), title.end(), '_', ' ');
  std::replace(title.begin(), title.end(), '-', ' ');
  return title;
}

OrderedJson nullable(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

}  // namespace

std::expected<OrderedJson, std::string> content_list(std::string_view mc, std::string_view kind_text) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  auto parsed = parse_content_kind(kind_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const ContentKind kind = *parsed;
  const fs::path dir = content_dir(mc, kind);
  (void)core::create_folders(dir);

  Store store = read_content_store(mc);
  auto items = list_folder(dir, kind);
  if (!items) return std::unexpected(std::move(items.error()));
  hash_items(*items);
  identify(kind, mc, *items, store);
  const auto updates = find_updates(kind, mc, *items, store);

  std::vector<std::string> enabled_packs;
  std::optional<std::string> active_shader;
  if (kind == ContentKind::ResourcePack) enabled_packs = read_enabled_resource_packs(mc);
  if (kind == ContentKind::Shader) active_shader = read_active_shader_pack(mc);

  struct Row {
    bool managed;
    std::string sort_title;
    OrderedJson json;
  };
  std::vector<Row> rows;
  for (const auto& item : *items) {
    const std::string_view base = without_disabled(item.name);
    const std::string lower_base = core::to_lower(base);
    auto found = store.files.find(content_store_key(kind, item.name));
    const Entry* entry = found == store.files.end() ? nullptr : &found->second;
    const bool managed = kind == ContentKind::Mod && is_launcher_managed(lower_base);
    const bool enabled = !item.name.ends_with(".disabled");
    bool active = enabled;
    if (kind == ContentKind::ResourcePack)
      active = std::find(enabled_packs.begin(), enabled_packs.end(), "file/" + item.name) != enabled_packs.end();
    if (kind == ContentKind::Shader) active = active_shader == item.name;
    auto update = updates.find(item.name);
    std::string title = row_title(base, lower_base, entry);
    OrderedJson json{{"kind", kind_value(kind)},
                     {"file", item.name},
                     // What the commands take back: names the file exactly, also beside a twin that shows alike.
                     {"key", platform::path_key(item.path.filename())},
                     {"title", title},
                     {"icon", managed || !entry ? OrderedJson(nullptr) : nullable(entry->icon)},
                     {"version", entry ? entry->version : std::string()},
                     {"project_id", entry ? OrderedJson(entry->project_id) : OrderedJson(nullptr)},
                     {"enabled", enabled},
                     {"active", active},
                     {"dependency", entry && entry->dependency},
                     {"managed", managed},
                     {"size", item.size},
                     {"update", !managed && update != updates.end() ? OrderedJson(update->second) : OrderedJson(nullptr)}};
    rows.push_back({managed, core::to_lower(title), std::move(json)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.managed != b.managed) return a.managed;
    return a.sort_title < b.sort_title;
  });
  OrderedJson reply = OrderedJson::array();
  for (auto& row : rows) reply.push_back(std::move(row.json));
  return reply;
}

}  // namespace kav::content
