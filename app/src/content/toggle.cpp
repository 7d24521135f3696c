#include "content/toggle.h"

#include <cerrno>
#include <filesystem>

#include "content/install.h"
#include "content/kinds.h"
#include "content/packs.h"
#include "content/content_store.h"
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

std::expected<void, std::string> check_content_file_name(std::string_view file) {
  if (!core::is_safe_file_name(file)) return std::unexpected(core::tr("Ungültiger Dateiname"));
  return {};
}

std::expected<void, std::string> set_mod_enabled(std::string_view mc, std::string_view file, bool enable) {
  if (auto safe = check_content_file_name(file); !safe) return safe;
  if (auto managed = refuse_managed_mod(file); !managed) return managed;
  const fs::path dir = content_dir(mc, ContentKind::Mod);
  const std::string base(without_disabled(file));
  const fs::path enabled_path = dir / base;
  const fs::path disabled_path = dir / (base + ".disabled");
  const fs::path& from = enable ? disabled_path : enabled_path;
  const fs::path& to = enable ? enabled_path : disabled_path;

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
  if (auto safe = check_content_file_name(file); !safe) return std::unexpected(std::move(safe.error()));
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));

  std::expected<void, std::string> result;
  switch (*kind) {
    case ContentKind::ResourcePack:
      result = set_resource_pack_enabled(mc, file, enabled);
      break;
    case ContentKind::Shader:
      result = set_shader_pack(mc, enabled ? std::optional<std::string_view>(file) : std::nullopt);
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
  if (auto safe = check_content_file_name(file); !safe) return std::unexpected(std::move(safe.error()));
  if (*kind == ContentKind::Mod) {
    if (auto managed = refuse_managed_mod(file); !managed) return std::unexpected(std::move(managed.error()));
  }
  if (auto moved = shell::move_to_recycle_bin(content_dir(mc, *kind) / std::string(file)); !moved)
    return std::unexpected(std::move(moved.error()));

  Store store = read_content_store(mc);
  const std::string key = content_store_key(*kind, file);
  store.files.erase(key);
  store.unknown.erase(key);
  write_content_store(mc, store);

  // The pack is gone either way; a stale entry in the option files is harmless to the game.
  if (*kind == ContentKind::Shader && read_active_shader_pack(mc) == file) (void)set_shader_pack(mc, std::nullopt);
  if (*kind == ContentKind::ResourcePack) (void)set_resource_pack_enabled(mc, file, false);
  return OrderedJson(nullptr);
}

}  // namespace kav::content
