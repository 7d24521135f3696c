#pragma once
// `content_install`: one Modrinth project into an instance, with its required dependencies (and
// Iris for shader packs), the older file of each project replaced, everything filed in the
// content store, and an installed pack switched on. `install_content` is the shared work that
// the update reuses; `ensure_game_closed` is the guard of every command that changes files.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/kinds.h"
#include "core/json.h"
#include "shell/state.h"

namespace kav::content {

struct InstallReply {
  std::vector<std::string> installed;  // titles, in the order of installation
  std::optional<std::string> note;
  std::optional<std::string> file;  // the file of the project asked for
};

inline constexpr std::string_view iris_project = "YL57xq9U";
inline constexpr std::string_view fabric_api_project = "P7dR8mSH";

// "Schließ zuerst Minecraft." while the game of `mc` runs.
std::expected<void, std::string> ensure_game_closed(const shell::AppState& state, std::string_view mc);

std::expected<InstallReply, std::string> install_content(std::string_view mc, std::string_view project,
                                                         ContentKind kind);
OrderedJson write_install_reply(const InstallReply& reply);

std::expected<OrderedJson, std::string> content_install(const shell::AppState& state, std::string_view mc,
                                                        std::string_view kind, std::string_view project);

}  // namespace kav::content
