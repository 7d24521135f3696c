#pragma once
// The cape market: the listing of the vendor's cape service with a picture for every cape, both
// kept in the cache folder so the market still shows when the service cannot be reached.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::capes {

struct MarketItem {
  std::string id;  // 10 hex digits as listed: the service names the picture with this very text
  std::string hash;
  std::string title;
  std::string owner;
  std::uint64_t wearers = 0;
  std::uint64_t week = 0;
  std::string image;  // PNG data URL
  std::string since;
};

// A market cape's id: exactly 10 hex digits of either case.
bool is_market_id(std::string_view id);
// One element of the listing's "items"; nothing when its id is not 10 hex digits.
std::optional<MarketItem> read_market_item(const Json& value);
// The picture of one market cape as a data URL, from the cache or fetched and cached; empty
// when there is none.
std::string market_picture(std::string_view base, std::string_view id);

// The command: the listed capes that have a picture, in listing order, at most 300.
std::expected<OrderedJson, std::string> cape_market();

}  // namespace kav::capes
