#include "content/content_update.h"

#include <algorithm>

#include "content/install.h"
#include "content/packs.h"
#include "content/content_store.h"
#include "content/toggle.h"
#include "core/i18n.h"
#include "install/instance.h"

namespace kav::content {

std::expected<OrderedJson, std::string> content_update(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind_text, std::string_view file) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  if (auto closed = ensure_game_closed(state, mc); !closed) return std::unexpected(std::move(closed.error()));
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));

  bool active = false;
  if (*kind == ContentKind::Shader) active = read_active_shader_pack(mc) == file;
  if (*kind == ContentKind::ResourcePack) {
    const auto packs = read_enabled_resource_packs(mc);
    active = std::find(packs.begin(), packs.end(), "file/" + std::string(file)) != packs.end();
  }

  const Store store = read_content_store(mc);
  auto entry = store.files.find(content_store_key(*kind, file));
  if (entry == store.files.end()) return std::unexpected(core::tr("Diese Datei kommt nicht von Modrinth"));
  const bool disabled = file.size() >= 9 && file.ends_with(".disabled");

  auto reply = install_content(mc, entry->second.project_id, *kind);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->file && disabled) (void)set_mod_enabled(mc, *reply->file, false);
  if (reply->file && active) {
    if (*kind == ContentKind::Shader) {
      if (auto set = set_shader_pack(mc, *reply->file); !set) return std::unexpected(std::move(set.error()));
    } else if (*kind == ContentKind::ResourcePack) {
      if (auto off = set_resource_pack_enabled(mc, file, false); !off) return std::unexpected(std::move(off.error()));
      if (auto on = set_resource_pack_enabled(mc, *reply->file, true); !on) return std::unexpected(std::move(on.error()));
    }
  }
  return write_install_reply(*reply);
}

}  // namespace kav::content
