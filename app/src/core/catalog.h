#pragma once
// The vendor's signed release catalog versions.json: which client build exists for which
// Minecraft version.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::core {

struct Release {
  std::string mc;
  std::string version;
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint32_t java = 0;  // 0: the catalog does not say
};

struct Catalog {
  std::vector<Release> releases;  // document order
  bool from_cache = false;
};

// The catalog's address on the vendor's server.
std::string catalog_url();

// Reads versions.json bytes; the error is the reader's description with its position.
std::expected<std::vector<Release>, std::string> read_catalog(std::string_view bytes);

// Fetches and verifies versions.json (online, else the verified cached copy) and reads it.
std::expected<Catalog, std::string> load_catalog();

// The first release for `mc`, or null.
const Release* find_release(const std::vector<Release>& releases, std::string_view mc);

OrderedJson release_json(const Release& release);

}  // namespace kav::core
