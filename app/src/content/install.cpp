#include "content/install.h"

#include <filesystem>
#include <set>
#include <vector>

#include "content/packs.h"
#include "content/content_store.h"
#include "content/version.h"
#include "core/download.h"
#include "core/encoding.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/native_path.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

struct WorkItem {
  std::string key;  // a project id or slug, or "version:<id>"
  std::optional<std::string> version_id;
  ContentKind kind;
  bool dependency;
};

std::string one_element_list(std::string_view text) { return to_text(Json::array({std::string(text)})); }

std::string no_version_message(std::string_view mc) {
  return core::fill_placeholder(core::tr("Keine Version für Minecraft {mc} verfügbar"), "{mc}", mc);
}

bool valid_project(std::string_view project) {
  if (project.empty() || project.size() > 64) return false;
  for (const char c : project) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The version an item stands for: the one named, or the best fit for the instance.
std::expected<Version, std::string> find_version(const WorkItem& item, std::string_view mc) {
  const std::string base(modrinth_api_base);
  if (item.version_id) return get_json_version(base + "/version/" + core::percent_encode(*item.version_id));

  const std::string project_url = base + "/project/" + core::percent_encode(item.key) + "/version?loaders=" +
                                  core::percent_encode(one_element_list(kind_loader(item.kind)));
  auto fitting = get_json_versions(project_url + "&game_versions=" + core::percent_encode(one_element_list(mc)));
  if (!fitting) return std::unexpected(std::move(fitting.error()));
  if (auto picked = pick_version(*fitting)) return std::move(*picked);
  if (item.kind == ContentKind::Mod) return std::unexpected(no_version_message(mc));

  // Packs rarely name every game version: any version of the same family, else any at all.
  auto all = get_json_versions(project_url);
  if (!all) return std::unexpected(std::move(all.error()));
  if (auto picked = pick_version(versions_for_family(*all, family_prefix(mc)))) return std::move(*picked);
  if (auto picked = pick_version(*all)) return std::move(*picked);
  return std::unexpected(no_version_message(mc));
}

// The file to download, checked before anything is fetched: it must come from Modrinth's
// download host, have a name that stays inside the content folder, carry a digest, end as the
// kind's files do (the listing would never show it otherwise) and not take the name of the
// launcher's own jars, which the game installation puts there and replaces.
std::expected<std::pair<VersionFile, core::ExpectedHash>, std::string> checked_file(const Version& version,
                                                                                    ContentKind kind) {
  auto file = primary_file(version);
  if (!file) return std::unexpected(core::tr("Version ohne Datei"));
  if (!file->url.starts_with(modrinth_download_prefix) || !core::is_safe_file_name(file->filename))
    return std::unexpected(core::tr("Unerwartete Download-Adresse bei Modrinth"));
  const std::string lower = core::to_lower(file->filename);
  if (!lower.ends_with(kind_extension(kind))) {
    std::string message = core::tr("{file} wird nicht installiert: In {folder} gehören nur {ext}-Dateien.");
    message = core::fill_placeholder(std::move(message), "{file}", file->filename);
    message = core::fill_placeholder(std::move(message), "{folder}", kind_folder(kind));
    return std::unexpected(core::fill_placeholder(std::move(message), "{ext}", kind_extension(kind)));
  }
  if (kind == ContentKind::Mod && is_launcher_managed(lower))
    return std::unexpected(core::fill_placeholder(
        core::tr("{file} wird nicht installiert: Kavelnor und Fabric API verwaltet der Launcher selbst."), "{file}",
        file->filename));
  auto digest = file_digest(*file);
  if (!digest)
    return std::unexpected(
        core::fill_placeholder(core::tr("Datei ohne Prüfsumme bei Modrinth: {file}"), "{file}", file->filename));
  return std::pair{std::move(*file), std::move(*digest)};
}

// Removes the project's earlier files of this kind (other names than the new file) and their
// store entries. Runs only after the new file is in place, so a failed download keeps the old.
void replace_older_files(Store& store, const fs::path& dir, ContentKind kind, const std::string& project_id,
                         const std::string& new_name) {
  for (auto it = store.files.begin(); it != store.files.end();) {
    const auto old_name = file_name_of_key(kind, it->first);
    if (!old_name || it->second.project_id != project_id) {
      ++it;
      continue;
    }
    // The name comes from a file anyone can edit: it must name a file inside the folder.
    if (*old_name != new_name && core::is_safe_file_name(*old_name)) {
      std::error_code ignored;
      fs::remove(dir / platform::path_from_text(*old_name), ignored);
      if (*old_name + ".disabled" != new_name) fs::remove(dir / platform::path_from_text(*old_name + ".disabled"), ignored);
    }
    it = store.files.erase(it);
  }
}

std::pair<std::string, std::optional<std::string>> project_title(const std::string& project_id,
                                                                 const std::string& fallback) {
  auto project = core::get_json(std::string(modrinth_api_base) + "/project/" + core::percent_encode(project_id));
  if (!project) return {fallback, std::nullopt};
  ProjectLabel label = read_project_label(*project);
  return {label.title.value_or(fallback), std::move(label.icon)};
}

void push_dependencies(const Version& version, const std::set<std::string>& stored, std::vector<WorkItem>& stack) {
  for (const auto& dependency : version.dependencies) {
    if (dependency.dependency_type != "required") continue;
    if (dependency.project_id) {
      if (stored.contains(*dependency.project_id) || *dependency.project_id == fabric_api_project) continue;
      stack.push_back({*dependency.project_id, dependency.version_id, ContentKind::Mod, true});
    } else if (dependency.version_id) {
      stack.push_back({"version:" + *dependency.version_id, dependency.version_id, ContentKind::Mod, true});
    }
  }
}

}  // namespace

std::expected<void, std::string> ensure_game_closed(const shell::AppState& state, std::string_view mc) {
  if (state.running_game_version() == mc) return std::unexpected(core::tr("Schließ zuerst Minecraft."));
  return {};
}

std::expected<InstallReply, std::string> install_content(std::string_view mc, std::string_view project,
                                                         ContentKind kind) {
  // Read only to choose the work; what was installed is filed at the end into the store as it is then.
  const Store store = read_content_store(mc);
  std::set<std::string> stored;
  for (const auto& [key, entry] : store.files) stored.insert(entry.project_id);
  InstallReply reply;

  std::vector<WorkItem> stack{{std::string(project), std::nullopt, kind, false}};
  if (kind == ContentKind::Shader && !stored.contains(std::string(iris_project))) {
    // Pushed last, so Iris (and what it needs) is in place before the shader pack.
    stack.push_back({std::string(iris_project), std::nullopt, ContentKind::Mod, true});
    reply.note = core::tr("Iris und Sodium wurden für Shader mitinstalliert.");
  }
  std::set<std::string> seen;
  // A project reached twice under different keys (a slug and its id) is installed once.
  std::set<std::string> installed_projects;
  struct Fetched {
    ContentKind kind;
    fs::path dir;
    std::string file_name;
    Entry entry;
  };
  std::vector<Fetched> fetched;

  while (!stack.empty()) {
    WorkItem item = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(item.key).second) continue;

    auto version = find_version(item, mc);
    if (!version) return std::unexpected(std::move(version.error()));
    if (version->project_id == fabric_api_project) continue;
    if (item.dependency && (stored.contains(version->project_id) || installed_projects.contains(version->project_id)))
      continue;

    auto file = checked_file(*version, item.kind);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto& [chosen, digest] = *file;
    const fs::path dir = content_dir(mc, item.kind);
    if (auto downloaded = core::download_file({chosen.url, dir / platform::path_from_text(chosen.filename), chosen.size, digest}); !downloaded)
      return std::unexpected(std::move(downloaded.error()));

    auto [title, icon] = project_title(version->project_id, chosen.filename);
    fetched.push_back({item.kind, dir, chosen.filename,
                       Entry{version->project_id, version->id, title, std::move(icon), version->version_number,
                             item.dependency}});
    reply.installed.push_back(std::move(title));
    installed_projects.insert(version->project_id);
    if (!item.dependency) reply.file = chosen.filename;

    // Packs and shader packs carry no code of their own to depend on.
    if (item.kind == ContentKind::Mod) push_dependencies(*version, stored, stack);
  }
  // Filed in the store as it is now, not as it was before the downloads: what another command
  // changed meanwhile stays.
  auto filed = update_content_store(mc, [&](Store& now) {
    for (auto& file : fetched) {
      replace_older_files(now, file.dir, file.kind, file.entry.project_id, file.file_name);
      const std::string key = content_store_key(file.kind, file.file_name);
      now.files.insert_or_assign(key, std::move(file.entry));
      now.unknown.erase(key);
    }
  });
  if (!filed) return std::unexpected(std::move(filed.error()));
  return reply;
}

OrderedJson write_install_reply(const InstallReply& reply) {
  return OrderedJson{{"installed", reply.installed},
                     {"note", reply.note ? OrderedJson(*reply.note) : OrderedJson(nullptr)},
                     {"file", reply.file ? OrderedJson(*reply.file) : OrderedJson(nullptr)}};
}

std::expected<OrderedJson, std::string> content_install(const shell::AppState& state, std::string_view mc,
                                                        std::string_view kind_text, std::string_view project) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!valid_project(project)) return std::unexpected(core::tr("Ungültiges Projekt"));
  // A resource pack is only read when the game reloads its packs, so it may arrive while it runs.
  if (*kind != ContentKind::ResourcePack) {
    if (auto closed = ensure_game_closed(state, mc); !closed) return std::unexpected(std::move(closed.error()));
  }
  auto reply = install_content(mc, project, *kind);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->file) {
    std::expected<void, std::string> switched;
    if (*kind == ContentKind::Shader) switched = set_shader_pack(mc, *reply->file);
    if (*kind == ContentKind::ResourcePack) switched = set_resource_pack_enabled(mc, *reply->file, true);
    if (!switched) return std::unexpected(std::move(switched.error()));
  }
  return write_install_reply(*reply);
}

}  // namespace kav::content
