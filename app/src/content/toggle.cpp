#include "content/toggle.h"

#include <cerrno>
#include <filesystem>

#include "content/install.h"
#include "content/kinds.h"
#include "content/packs.h"
#include "content/content_store.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"
#include "shell/recycle.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> refuse_managed_mod(std::string_view file) {
  if (is_launcher_managed(core::to_lower(file)))
    return std::unexpected(core::tr("Kavelnor und Fabric API verwaltet der Launcher selbst."));
  return {};
}

}  // namespace

std::expected<std::string, std::string> check_content_file_name(std::string_view file) {
  auto shown = core::shown_name_of(file);
  if (!shown || !core::is_safe_file_name(*shown)) return std::unexpected(core::tr("Ungültiger Dateiname"));
  return std::move(*shown);
}

std::expected<void, std::string> set_mod_enabled(std::string_view mc, std::string_view file, bool enable) {
  const auto shown = check_content_file_name(file);
  if (!shown) return std::unexpected(shown.error());
  if (auto managed = refuse_managed_mod(*shown); !managed) return managed;
  const fs::path dir = content_dir(mc, ContentKind::Mod);
  fs::path from;
  if (auto exact = core::file_name_of_key(file)) {
    // A key names one file as it is, in either state; its other name is made from its own.
    fs::path enabled_path = dir / *exact;
    if (exact->extension() == ".disabled") enabled_path = dir / exact->stem();
    fs::path disabled_path = enabled_path;
    disabled_path += ".disabled";
    from = enable ? disabled_path : enabled_path;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) {
      if (fs::exists(fs::symlink_status(enable ? enabled_path : disabled_path, error))) return {};
      return std::unexpected(core::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
  } else {
    const std::string base(without_disabled(file));
    const std::string enabled_name = base;
    const std::string disabled_name = base + ".disabled";
    auto found = core::find_shown_file(dir, enable ? disabled_name : enabled_name);
    if (!found) {
      // A shown name that finds no file is no failure when the file already has the state wanted.
      if (core::find_shown_file(dir, enable ? enabled_name : disabled_name)) return {};
      return std::unexpected(std::move(found.error()));
    }
    from = *found;
  }
  // The other name is made from the file's own name, so bytes that show as U+FFFD stay as they are.
  fs::path to = from.parent_path() / from.stem();
  if (!enable) {
    to = from;
    to += ".disabled";
  }

  std::error_code error;
  if (fs::symlink_status(from, error).type() == fs::file_type::not_found || error) return {};
  fs::rename(from, to, error);
  if (!error) return {};
  if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy)
    return std::unexpected(core::tr("Die Datei wird gerade benutzt. Schließ zuerst Minecraft."));
  return std::unexpected(core::os_error_text(error));
}

std::expected<OrderedJson, std::string> content_toggle(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind_text, std::string_view file,
                                                       bool enabled) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  // The game's option files name a pack by its text.
  const auto shown = check_content_file_name(file);
  if (!shown) return std::unexpected(shown.error());
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));

  std::expected<void, std::string> result;
  if (enabled) {
    // A pack is switched on by its name in the game's options; the name must still find its file.
    if (auto found = core::find_shown_file(content_dir(mc, *kind), file); !found)
      return std::unexpected(std::move(found.error()));
  }
  switch (*kind) {
    case ContentKind::ResourcePack:
      result = set_resource_pack_enabled(mc, *shown, enabled);
      break;
    case ContentKind::Shader:
      result = set_shader_pack(mc, enabled ? std::optional<std::string_view>(*shown) : std::nullopt);
      break;
    case ContentKind::Mod:
      result = ensure_game_closed(state, mc);
      if (result) result = set_mod_enabled(mc, file, enabled);
      break;
  }
  if (!result) return std::unexpected(std::move(result.error()));
  return OrderedJson(nullptr);
}

std::expected<OrderedJson, std::string> content_remove(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind_text, std::string_view file) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  if (auto closed = ensure_game_closed(state, mc); !closed) return std::unexpected(std::move(closed.error()));
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const auto shown = check_content_file_name(file);
  if (!shown) return std::unexpected(shown.error());
  if (*kind == ContentKind::Mod) {
    if (auto managed = refuse_managed_mod(*shown); !managed) return std::unexpected(std::move(managed.error()));
  }
  auto path = core::find_shown_file(content_dir(mc, *kind), file);
  if (!path) return std::unexpected(std::move(path.error()));
  // Taken before the file goes, so that a busy lock leaves file and store as they were.
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  if (auto moved = shell::move_to_recycle_bin(*path); !moved) return std::unexpected(std::move(moved.error()));

  const std::string key = content_store_key(*kind, *shown);
  if (auto forgotten = update_content_store(mc, [&](Store& store) {
        store.files.erase(key);
        store.unknown.erase(key);
      });
      !forgotten)
    return std::unexpected(std::move(forgotten.error()));

  // The pack is gone either way; a stale entry in the option files is harmless to the game.
  if (*kind == ContentKind::Shader && read_active_shader_pack(mc) == *shown) (void)set_shader_pack(mc, std::nullopt);
  if (*kind == ContentKind::ResourcePack) (void)set_resource_pack_enabled(mc, *shown, false);
  return OrderedJson(nullptr);
}

}  // namespace kav::content
