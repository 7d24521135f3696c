#include "install/fabric.h"

#include <algorithm>

#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "install/instance.h"
#include "install/services.h"
#include "platform/native_path.h"

namespace kav::core::strict {

template <>
struct Record<install::Loader> {
  static const Table<install::Loader>& table() {
    static const Table<install::Loader> t{"Loader",
                                          {
                                              required("version", &install::Loader::version),
                                              required("stable", &install::Loader::stable),
                                          }};
    return t;
  }
};

template <>
struct Record<install::LoaderEntry> {
  static const Table<install::LoaderEntry>& table() {
    static const Table<install::LoaderEntry> t{"LoaderEntry", {required("loader", &install::LoaderEntry::loader)}};
    return t;
  }
};

template <>
struct Record<install::Hashes> {
  static const Table<install::Hashes>& table() {
    static const Table<install::Hashes> t{"Hashes",
                                          {
                                              optional("sha512", &install::Hashes::sha512),
                                              optional("sha1", &install::Hashes::sha1),
                                          }};
    return t;
  }
};

template <>
struct Record<install::ModrinthFile> {
  static const Table<install::ModrinthFile>& table() {
    using install::ModrinthFile;
    static const Table<ModrinthFile> t{"ModrinthFile",
                                       {
                                           required("url", &ModrinthFile::url),
                                           required("filename", &ModrinthFile::filename),
                                           required("primary", &ModrinthFile::primary),
                                           required("size", &ModrinthFile::size),
                                           required("hashes", &ModrinthFile::hashes),
                                       }};
    return t;
  }
};

template <>
struct Record<install::ModrinthVersion> {
  static const Table<install::ModrinthVersion>& table() {
    using install::ModrinthVersion;
    static const Table<ModrinthVersion> t{"ModrinthVersion",
                                          {
                                              required("version_number", &ModrinthVersion::version_number),
                                              required("version_type", &ModrinthVersion::version_type),
                                              optional("files", &ModrinthVersion::files),
                                          }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::install {
namespace {

namespace strict = core::strict;

constexpr std::size_t max_loader_version_length = 40;

std::string with_mc(std::string_view template_text, std::string_view mc) {
  return core::fill_placeholder(core::tr(template_text), "{mc}", mc);
}

// A list from a service, kept byte for byte in `cache` after every good answer. The copy serves
// only when the service cannot be reached or refuses; a broken answer of a reachable service is
// an error, so a bad body never replaces a good copy.
template <class T>
std::expected<std::vector<T>, std::string> fetch_list_cached(const std::string& url, const std::filesystem::path& cache) {
  const auto read_list = [](std::string_view text) { return strict::read_text<std::vector<T>>(text); };

  auto response = core::http_client().get(url);
  if (response && response->status() >= 200 && response->status() <= 299) {
    auto body = core::read_body_limited(*response, core::json_body_limit);
    if (!body) return std::unexpected(std::move(body.error()));
    auto list = read_list(*body);
    if (!list) {
      std::string message = core::fill_placeholder(core::tr("Antwort von {host} unlesbar: {error}"), "{host}", core::url_host(url));
      return std::unexpected(core::fill_placeholder(std::move(message), "{error}", list.error()));
    }
    if (auto written = core::write_file_atomic(cache, *body); !written) return std::unexpected(std::move(written.error()));
    return std::move(*list);
  }

  if (auto copy = core::read_file(cache, core::json_body_limit)) {
    if (auto list = read_list(*copy)) return std::move(*list);
  }
  if (!response) return std::unexpected(core::net_error_message(url, response.error()));
  return std::unexpected(core::status_message(url, response->status()));
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::filesystem::path fabric_cache_dir() { return core::cache_dir() / "fabric"; }

std::string fabric_loader_list_url(std::string_view mc) {
  return "https://" + std::string(fabric_meta_host) + "/v2/versions/loader/" + std::string(mc);
}

std::string fabric_api_list_url(std::string_view mc) {
  return "https://" + std::string(modrinth_api_host) + "/v2/project/" + std::string(fabric_api_project) +
         "/version?game_versions=" + percent_encode("[\"" + std::string(mc) + "\"]") + "&loaders=%5B%22fabric%22%5D";
}

std::string fabric_profile_url(std::string_view mc, std::string_view loader) {
  // Both parts are checked before they get here, so they stand unencoded ("+" stays literal).
  return fabric_loader_list_url(mc) + "/" + std::string(loader) + "/profile/json";
}

bool check_loader_version(std::string_view version) {
  if (version.empty() || version.size() > max_loader_version_length) return false;
  if (!is_ascii_alnum(version.front())) return false;
  if (version.find("..") != std::string_view::npos) return false;
  return std::all_of(version.begin(), version.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<std::string> first_stable_loader(const std::vector<LoaderEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.loader.stable) return entry.loader.version;
  }
  return std::nullopt;
}

std::expected<FabricApiChoice, std::string> choose_fabric_api(const std::vector<ModrinthVersion>& versions,
                                                              std::string_view mc) {
  if (versions.empty()) return std::unexpected(with_mc("Keine Fabric API für Minecraft {mc}", mc));
  auto version = std::find_if(versions.begin(), versions.end(), [](const auto& v) { return v.version_type == "release"; });
  if (version == versions.end()) version = versions.begin();

  const auto& files = version->files;
  if (files.empty()) return std::unexpected(core::tr("Fabric API ohne Datei"));
  auto file = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.primary; });
  if (file == files.end()) file = files.begin();

  core::ExpectedHash hash;
  if (file->hashes.sha512) {
    hash = {core::ExpectedHash::Algorithm::Sha512, *file->hashes.sha512};
  } else if (file->hashes.sha1) {
    hash = {core::ExpectedHash::Algorithm::Sha1, *file->hashes.sha1};
  } else {
    return std::unexpected(core::tr("Fabric API ohne Prüfsumme"));
  }

  // The jar is run by the game, so it comes only from Modrinth's CDN and under a name that
  // cannot leave the mods folder or pass for another mod.
  const std::string cdn_prefix = "https://" + std::string(modrinth_cdn_host) + "/";
  if (!file->url.starts_with(cdn_prefix) || !core::is_safe_file_name(file->filename) ||
      !core::ascii_lower(file->filename).starts_with("fabric-api-"))
    return std::unexpected(core::tr("Fabric API: unerwartete Download-Adresse"));

  return FabricApiChoice{version->version_number, file->url, file->filename, file->size, std::move(hash)};
}

std::expected<std::string, std::string> find_fabric_loader(std::string_view mc) {
  auto entries = fetch_list_cached<LoaderEntry>(fabric_loader_list_url(mc),
                                                fabric_cache_dir() / platform::path_from_text("loaders-" + std::string(mc) + ".json"));
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto version = first_stable_loader(*entries);
  if (!version) return std::unexpected(with_mc("Kein stabiler Fabric Loader für Minecraft {mc}", mc));
  if (!check_loader_version(*version)) return std::unexpected(core::tr("Ungültige Fabric-Loader-Version"));
  return std::move(*version);
}

std::expected<FabricApiChoice, std::string> find_fabric_api(std::string_view mc) {
  auto versions = fetch_list_cached<ModrinthVersion>(fabric_api_list_url(mc),
                                                     fabric_cache_dir() / platform::path_from_text("api-" + std::string(mc) + ".json"));
  if (!versions) return std::unexpected(std::move(versions.error()));
  return choose_fabric_api(*versions, mc);
}

std::expected<Json, std::string> load_fabric_profile(std::string_view mc, std::string_view loader,
                                                     const ProfileCheck& usable) {
  if (!check_version_id(mc) || !check_loader_version(loader))
    return std::unexpected(core::tr("Ungültige Fabric-Loader-Version"));
  const auto cache = fabric_cache_dir() / platform::path_from_text("fabric-loader-" + std::string(loader) + "-" + std::string(mc) + ".json");

  // A saved profile is final: the service is not asked again for it. Only a copy the version
  // reader refuses is fetched once more, so one bad copy does not block every later start.
  if (auto copy = core::read_file(cache, core::json_body_limit)) {
    if (auto node = strict::parse(*copy)) {
      Json profile = strict::to_value(*node);
      if (!usable || usable(profile)) return profile;
    }
  }
  return core::get_json_cached(fabric_profile_url(mc, loader), cache);
}

std::expected<std::vector<LoaderEntry>, std::string> read_loader_list(std::string_view text) {
  return strict::read_text<std::vector<LoaderEntry>>(text);
}

std::expected<std::vector<ModrinthVersion>, std::string> read_fabric_api_versions(std::string_view text) {
  return strict::read_text<std::vector<ModrinthVersion>>(text);
}

}  // namespace kav::install
