#pragma once
// The Fabric side of an instance: which Fabric loader it gets (Fabric meta), which Fabric API
// jar goes into its mods folder (Modrinth), and the loader's launcher profile. The lists are
// kept byte for byte in the cache folder and serve when the services cannot be reached.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/json.h"

namespace kav::install {

// One entry of Fabric meta's loader list for a game version.
struct Loader {
  std::string version;
  bool stable = false;
};
struct LoaderEntry {
  Loader loader;
};

// One version of Modrinth's version list of the Fabric API project.
struct Hashes {
  std::optional<std::string> sha512;
  std::optional<std::string> sha1;
};
struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::uint64_t size = 0;
  Hashes hashes;
};
struct ModrinthVersion {
  std::string version_number;
  std::string version_type;
  std::vector<ModrinthFile> files;
};

// The Fabric API file an instance gets.
struct FabricApiChoice {
  std::string version_number;
  std::string url;
  std::string filename;  // as the server gives it; the jar keeps this name
  std::uint64_t size = 0;
  core::ExpectedHash hash;
};

// The cache folder of the Fabric lists and profiles.
std::filesystem::path fabric_cache_dir();

std::string fabric_loader_list_url(std::string_view mc);
std::string fabric_api_list_url(std::string_view mc);
std::string fabric_profile_url(std::string_view mc, std::string_view loader);

// 1 to 40 bytes of ASCII letters, digits, "+", "-" and "."; first a letter or digit; no "..".
bool check_loader_version(std::string_view version);

// The version of the first stable loader, in the server's order.
std::optional<std::string> first_stable_loader(const std::vector<LoaderEntry>& entries);

// The Fabric API file for `mc` out of Modrinth's list: the first release (else the first
// version), its primary file (else its first), SHA-512 (else SHA-1), and only from the CDN.
std::expected<FabricApiChoice, std::string> choose_fabric_api(const std::vector<ModrinthVersion>& versions,
                                                              std::string_view mc);

// The two service lists read strictly, as they are checked before being cached.
std::expected<std::vector<LoaderEntry>, std::string> read_loader_list(std::string_view text);
std::expected<std::vector<ModrinthVersion>, std::string> read_fabric_api_versions(std::string_view text);

// Both take a valid version id and answer a translated message on failure.
std::expected<std::string, std::string> find_fabric_loader(std::string_view mc);
std::expected<FabricApiChoice, std::string> find_fabric_api(std::string_view mc);

// Tells whether a profile can be used; the direct installer passes its version reader.
using ProfileCheck = std::function<bool(const Json&)>;

// The loader's launcher profile for `mc`. A saved copy is served without asking the service;
// only a copy that is not JSON, or that `usable` refuses, is fetched again.
std::expected<Json, std::string> load_fabric_profile(std::string_view mc, std::string_view loader,
                                                     const ProfileCheck& usable = {});

}  // namespace kav::install
