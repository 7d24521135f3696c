#pragma once
// A player's public appearance by name: uuid, skin, arm model, the game maker's cape, the vendor's
// cape and whether the player uses the Kavelnor client. Pictures travel as PNG data URLs. Every
// good answer is cached per asked-for name and answered (marked offline) when a lookup fails.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::accounts {

struct Profile {
  std::string name;
  std::string uuid;  // 32 lower-case hex digits
  std::optional<std::string> skin;
  bool slim = false;
  std::optional<std::string> cape;
  std::optional<std::string> kavel_cape;
  bool kavel = false;
  bool offline = false;

  bool operator==(const Profile&) const = default;
};

inline constexpr std::string_view mojang_profile_api = "https://api.mojang.com/users/profiles/minecraft/";
inline constexpr std::string_view session_profile_api = "https://sessionserver.mojang.com/session/minecraft/profile/";

// cache/profiles/<trimmed name in lower case>.json
std::filesystem::path profile_cache_path(std::string_view name);
// Appends the compact JSON form (the reply and the cache file are the same bytes).
void write_profile_json(const Profile& profile, std::string& out);
// Reads a cached profile: an object (name, uuid, slim and kavel required) or an array of all eight.
std::expected<Profile, std::string> read_profile_json(std::string_view text);

// The pictures named by the "textures" property of a session server profile (Base64 of a JSON
// document); a broken property means no textures.
struct Textures {
  std::optional<std::string> skin_url;
  bool slim = false;
  std::optional<std::string> cape_url;
};
Textures read_textures(const Json& session);

// The address a texture is fetched from: the URL with "http://" made "https://", when it lies on
// the game maker's texture host or the vendor's server; nothing otherwise.
std::optional<std::string> texture_address(std::string_view url);

// A PNG from the game maker's texture host or the vendor's server as a data URL; nothing on any
// problem.
std::optional<std::string> fetch_texture(std::string_view url);

// Command player_profile.
std::expected<OrderedJson, std::string> player_profile_command(std::string_view name);

}  // namespace kav::accounts
