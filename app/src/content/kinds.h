#pragma once
// What every content command shares: the three kinds of content and their table (folder,
// Modrinth loader, search facets), the content folder of an instance, the launcher's own jars,
// the Modrinth addresses and the game-version family that packs are matched against.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::content {

enum class ContentKind { Mod, ResourcePack, Shader };

// Every request of the content commands goes below this base; every file they download comes
// from below the download prefix.
inline constexpr std::string_view modrinth_api_base = "https://api.modrinth.com/v2";
inline constexpr std::string_view modrinth_download_prefix = "https://cdn.modrinth.com/";

// "mod", "resourcepack" or "shader"; anything else fails with "Unbekannte Art: {kind}".
std::expected<ContentKind, std::string> parse_content_kind(std::string_view text);
// The argument text, which is also the prefix of the kind's store keys.
std::string_view kind_value(ContentKind kind);
std::string_view kind_folder(ContentKind kind);  // "mods", "resourcepacks", "shaderpacks"
std::string_view kind_loader(ContentKind kind);  // "fabric", "minecraft", "iris"
// The ending of the kind's files (".jar", ".zip", ".zip"): the listing shows no other file.
std::string_view kind_extension(ContentKind kind);

// The kind's folder in the instance of `mc`; neither created nor tested.
std::filesystem::path content_dir(std::string_view mc, ContentKind kind);

// True for a lower-cased file name of the client mod or the Fabric API jar, which the game
// installation manages.
bool is_launcher_managed(std::string_view lower_name);

// The name without every trailing ".disabled" (exact bytes).
std::string_view without_disabled(std::string_view name);

// The game versions that packs made for `mc` may declare, sorted, `mc` among them.
std::vector<std::string> compatible_game_versions(std::string_view mc);
// The compact facets text of a search of `kind` in the instance of `mc`.
std::string search_facets(ContentKind kind, std::string_view mc);

// A JSON member that is a string of at least 8 bytes beginning with "https://", else none.
std::optional<std::string> https_address(const Json& value);

// What the launcher takes from a Modrinth project record (a /project reply or an element of a
// /projects reply): its title when that is text, its icon only as an https address.
struct ProjectLabel {
  std::optional<std::string> title;
  std::optional<std::string> icon;
};
ProjectLabel read_project_label(const Json& project);

}  // namespace kav::content
