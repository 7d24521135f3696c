#include "accounts/profile.h"

#include <algorithm>
#include <cctype>
#include <future>

#include "capes/service.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/signed.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/native_path.h"

namespace kav::core::strict {

template <>
struct Record<accounts::Profile> {
  static const Table<accounts::Profile>& table() {
    using accounts::Profile;
    static const Table<Profile> t{"Profile",
                                  {
                                      required("name", &Profile::name),
                                      required("uuid", &Profile::uuid),
                                      optional("skin", &Profile::skin),
                                      required("slim", &Profile::slim),
                                      optional("cape", &Profile::cape),
                                      optional("kavel_cape", &Profile::kavel_cape),
                                      required("kavel", &Profile::kavel),
                                      optional("offline", &Profile::offline),
                                  }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::accounts {
namespace {

namespace strict = core::strict;

constexpr std::uint64_t texture_limit = 4 * 1024 * 1024;
// A cached profile holds at most its three pictures as Base64 text, and a few short fields.
constexpr std::uint64_t profile_cache_limit = 3 * (texture_limit / 3 * 4 + 64) + 64 * 1024;
constexpr std::string_view texture_host_prefix = "https://textures.minecraft.net/";

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

OrderedJson picture(const std::optional<std::string>& data_url) {
  return data_url ? OrderedJson(*data_url) : OrderedJson(nullptr);
}

OrderedJson profile_json(const Profile& p) {
  OrderedJson j = OrderedJson::object();
  j["name"] = p.name;
  j["uuid"] = p.uuid;
  j["skin"] = picture(p.skin);
  j["slim"] = p.slim;
  j["cape"] = picture(p.cape);
  j["kavel_cape"] = picture(p.kavel_cape);
  j["kavel"] = p.kavel;
  j["offline"] = p.offline;
  return j;
}

// What the account API says about a name: its uuid and spelling.
struct Identity {
  std::string uuid;
  std::string name;
};

std::expected<Identity, std::string> look_up_name(const std::string& name) {
  const std::string url = std::string(mojang_profile_api) + name;
  auto response = core::http_client().get(url);
  if (!response) return std::unexpected(core::tr("Mojang nicht erreichbar"));
  const long status = response->status();
  if (status == 204 || status == 404)
    return std::unexpected(core::fill_placeholder(core::tr("Kein Minecraft-Konto mit dem Namen {name}"), "{name}", name));
  if (status < 200 || status > 299)
    return std::unexpected(
        core::fill_placeholder(core::tr("Mojang antwortet mit {status}"), "{status}", core::status_text(status)));
  auto reply = core::read_json(*response);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const Json* id = reply->is_object() && reply->contains("id") ? &(*reply)["id"] : nullptr;
  if (!id || !id->is_string() || id->get<std::string>().size() != 32 || !is_hex(id->get<std::string>()))
    return std::unexpected(core::tr("Mojang: keine UUID"));
  Identity identity{core::ascii_lower(id->get<std::string>()), name};
  if (auto spelled = reply->find("name"); spelled != reply->end() && spelled->is_string())
    identity.name = spelled->get<std::string>();
  return identity;
}


struct VendorEntry {
  bool kavel = false;
  std::optional<std::string> cape_hash;
};

// The vendor's cape service on this uuid; any failure counts as an empty answer.
VendorEntry look_up_vendor(const std::string& uuid) {
  VendorEntry out;
  auto reply = core::get_json(capes::capes_base_url() + "/api/capes?ids=" + uuid);
  if (!reply || !reply->is_object()) return out;
  if (auto kv = reply->find("_kv"); kv != reply->end() && kv->is_array())
    out.kavel = std::find(kv->begin(), kv->end(), Json(uuid)) != kv->end();
  if (auto hash = reply->find(uuid); hash != reply->end() && hash->is_string()) {
    const auto text = hash->get<std::string>();
    if (text.size() == 12 && is_hex(text)) out.cape_hash = text;
  }
  return out;
}

std::future<std::optional<std::string>> fetch_later(std::optional<std::string> url) {
  return std::async(std::launch::async, [url = std::move(url)]() -> std::optional<std::string> {
    if (!url) return std::nullopt;
    return fetch_texture(*url);
  });
}

std::optional<Profile> cached_profile(const std::string& name) {
  auto text = core::read_file(profile_cache_path(name), profile_cache_limit);
  if (!text) return std::nullopt;
  auto profile = read_profile_json(*text);
  if (!profile) return std::nullopt;
  profile->offline = true;
  return std::move(*profile);
}

std::expected<Profile, std::string> look_up_profile(const std::string& name) {
  auto identity = look_up_name(name);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto session = core::get_json(std::string(session_profile_api) + identity->uuid);
  if (!session) return std::unexpected(std::move(session.error()));
  const Textures textures = read_textures(*session);
  const VendorEntry vendor = look_up_vendor(identity->uuid);

  std::optional<std::string> vendor_cape_url;
  if (vendor.cape_hash)
    vendor_cape_url = capes::capes_base_url() + "/capes/" + identity->uuid + "-" + *vendor.cape_hash + ".png";
  auto skin = fetch_later(textures.skin_url);
  auto cape = fetch_later(textures.cape_url);
  auto kavel_cape = fetch_later(vendor_cape_url);
  return Profile{identity->name, identity->uuid, skin.get(), textures.slim, cape.get(), kavel_cape.get(), vendor.kavel,
                 false};
}

}  // namespace

std::filesystem::path profile_cache_path(std::string_view name) {
  return core::cache_dir() / "profiles" / platform::path_from_text(core::ascii_lower(core::trim_white_space(name)) + ".json");
}

void write_profile_json(const Profile& profile, std::string& out) { out += to_text(profile_json(profile)); }

std::expected<Profile, std::string> read_profile_json(std::string_view text) {
  return strict::read_text<Profile>(text, strict::object_or_array<Profile>());
}

Textures read_textures(const Json& session) {
  Textures out;
  if (!session.is_object() || !session.contains("properties") || !session["properties"].is_array()) return out;
  for (const Json& property : session["properties"]) {
    if (!property.is_object() || property.value("name", Json()) != "textures") continue;
    const Json value = property.value("value", Json());
    if (!value.is_string()) return out;
    auto decoded = core::base64_decode_strict(value.get<std::string>());
    if (!decoded) return out;
    Json doc = Json::parse(*decoded, nullptr, false);
    if (doc.is_discarded()) return out;
    auto text_at = [&](const Json::json_pointer& at) -> std::optional<std::string> {
      if (!doc.contains(at) || !doc[at].is_string()) return std::nullopt;
      return doc[at].get<std::string>();
    };
    out.skin_url = text_at("/textures/SKIN/url"_json_pointer);
    out.slim = text_at("/textures/SKIN/metadata/model"_json_pointer) == "slim";
    out.cape_url = text_at("/textures/CAPE/url"_json_pointer);
    return out;
  }
  return out;
}

std::optional<std::string> texture_address(std::string_view url) {
  std::string address(url);
  if (auto plain = address.find("http://"); plain != std::string::npos) address.replace(plain, 7, "https://");
  if (!address.starts_with(texture_host_prefix) && !address.starts_with(capes::capes_base_url() + "/"))
    return std::nullopt;
  return address;
}

std::optional<std::string> fetch_texture(std::string_view url) {
  auto address = texture_address(url);
  if (!address) return std::nullopt;
  auto response = core::http_client().get(*address);
  if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
  auto body = core::read_body_limited(*response, texture_limit);
  if (!body || body->size() < 4 || !body->starts_with("\x89PNG")) return std::nullopt;
  return core::png_data_url(*body);
}

std::expected<OrderedJson, std::string> player_profile_command(std::string_view input) {
  const std::string name(core::trim_white_space(input));
  if (!core::is_player_name(name)) return std::unexpected(core::tr("Ungültiger Spielername"));
  auto profile = look_up_profile(name);
  if (!profile) {
    if (auto cached = cached_profile(name)) return profile_json(*cached);
    return std::unexpected(std::move(profile.error()));
  }
  std::string bytes;
  write_profile_json(*profile, bytes);
  // Written through a temporary file: two lookups of one name never leave a torn cache file.
  (void)core::write_file_replace(profile_cache_path(name), bytes);
  return profile_json(*profile);
}

}  // namespace kav::accounts
