/*
 * Registers the strict reader's field tables for the asset index: each object needs a hash and a
 * size, and the index needs its objects. read_asset_index only runs the strict reader over the
 * text with these tables.
 */
#include "install/direct/asset_index.h"

#include "core/strict_json.h"

namespace strict = kav::core::strict;
using namespace kav::install;

template <>
struct strict::Record<AssetObject> {
  static const Table<AssetObject>& table() {
    static const Table<AssetObject> t{"AssetObject",
                                      {required("hash", &AssetObject::hash), required("size", &AssetObject::size)}};
    return t;
  }
};

template <>
struct strict::Record<AssetIndex> {
  static const Table<AssetIndex>& table() {
    static const Table<AssetIndex> t{"AssetIndex", {required("objects", &AssetIndex::objects)}};
    return t;
  }
};

namespace kav::install {

std::expected<AssetIndex, std::string> read_asset_index(std::string_view text) {
  return strict::read_text<AssetIndex>(text);
}

}  // namespace kav::install
