#include "fakes/fake_players.h"

#include <algorithm>
#include <cctype>

#include "build_config.h"
#include "core/encoding.h"

namespace kav::test {

std::string fake_png(std::string_view tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tag); }

std::string FakePlayers::lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

FakePlayers::FakePlayers() {
  const std::string vendor_base = "https://" + std::string(build::vendor_host);
  server_.get("https://api.mojang.com/users/profiles/minecraft/*", [this](const FakeRequest& r) { return account(r); });
  server_.get("https://sessionserver.mojang.com/session/minecraft/profile/*",
              [this](const FakeRequest& r) { return session(r); });
  server_.get(vendor_base + "/api/capes", [this](const FakeRequest& r) { return vendor(r); });
  auto picture = [this](const FakeRequest& r) {
    auto it = pictures_.find(r.url());
    return it == pictures_.end() ? FakeReply::status_only(404) : FakeReply::bytes(it->second);
  };
  server_.get("https://textures.minecraft.net/texture/*", picture);
  server_.get(vendor_base + "/capes/*", picture);
}

void FakePlayers::add(const FakePlayer& player) {
  by_name_[lower(player.name)] = player;
  const std::string uuid = lower(player.id);
  if (player.skin) pictures_["https://textures.minecraft.net/texture/skin-" + uuid] = *player.skin;
  if (player.cape) pictures_["https://textures.minecraft.net/texture/cape-" + uuid] = *player.cape;
  if (player.vendor_hash && player.vendor_cape)
    pictures_["https://" + std::string(build::vendor_host) + "/capes/" + uuid + "-" + *player.vendor_hash + ".png"] =
        *player.vendor_cape;
}

FakeReply FakePlayers::account(const FakeRequest& request) const {
  const std::string name = request.path.substr(request.path.rfind('/') + 1);
  auto it = by_name_.find(lower(name));
  if (it == by_name_.end()) return FakeReply::json(Json{{"errorMessage", "Couldn't find any profile with name " + name}}, 404);
  return FakeReply::json(Json{{"id", it->second.id}, {"name", it->second.name}});
}

FakeReply FakePlayers::session(const FakeRequest& request) const {
  const std::string uuid = request.path.substr(request.path.rfind('/') + 1);
  for (const auto& [key, player] : by_name_) {
    if (lower(player.id) != uuid) continue;
    // The texture host's addresses come as plain http, as the real session server sends them.
    Json textures = Json::object();
    if (player.skin) {
      textures["SKIN"] = {{"url", "http://textures.minecraft.net/texture/skin-" + uuid}};
      if (player.slim) textures["SKIN"]["metadata"] = {{"model", "slim"}};
    }
    if (player.cape) textures["CAPE"] = {{"url", "http://textures.minecraft.net/texture/cape-" + uuid}};
    const Json value{{"timestamp", 1}, {"profileId", uuid}, {"profileName", player.name}, {"textures", textures}};
    return FakeReply::json(Json{{"id", uuid},
                                {"name", player.name},
                                {"properties", Json::array({Json{{"name", "textures"}, {"value", core::base64_encode(to_text(value))}}})}});
  }
  return FakeReply::status_only(204);
}

FakeReply FakePlayers::vendor(const FakeRequest& request) const {
  const std::string uuid = request.param("ids").value_or("");
  Json reply{{"_kv", Json::array()}};
  for (const auto& [key, player] : by_name_) {
    if (lower(player.id) != uuid) continue;
    if (player.kavel) reply["_kv"].push_back(uuid);
    if (player.vendor_hash) reply[uuid] = *player.vendor_hash;
  }
  return FakeReply::json(reply);
}

}  // namespace kav::test
