#pragma once
// Mojang's asset index: every asset of a version by name, with the digest and length of its
// content. Read by the same strict rules as the version documents.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace kav::install {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

struct AssetIndex {
  std::map<std::string, AssetObject> objects;  // by asset name; the order means nothing
};

std::expected<AssetIndex, std::string> read_asset_index(std::string_view text);

}  // namespace kav::install
