#pragma once
// Wearing and taking off capes through the cape service, and the template preview.
#include <any>
#include <expected>
#include <string>
#include <string_view>

#include "capes/service.h"
#include "core/json.h"

namespace kav::capes {

// A cape that the service draws from a style and its options.
struct Template {
  std::string stil;
  std::string muster;
  std::string farbe1;
  std::string farbe2;
  bool logo = false;
  std::string text;
  bool rahmen = false;
  bool glanz = false;
};

// The "template" argument of the commands; the error says which member was wrong.
std::expected<std::any, std::string> read_template_arg(const Json& value);
// All eight members in order, compact: the key of a worn template in the recent list.
std::string template_key_json(const Template& cape);

// "#RRGGBB" or "AARRGGBB" forms as 8 lower-case hex digits, or "Ungültige Farbe".
std::expected<std::string, std::string> parse_cape_colour(std::string_view text);
std::expected<QueryPairs, std::string> template_pairs(const Template& cape);

struct WearResult {
  std::string hash;
  std::string review = "none";
  bool held = false;
};
WearResult read_wear_result(const Json& reply);
OrderedJson write_wear_result(const WearResult& result);

std::expected<OrderedJson, std::string> cape_template_preview(const Template& cape);
std::expected<OrderedJson, std::string> cape_wear_image(std::string_view id);
std::expected<OrderedJson, std::string> cape_wear_template(const Template& cape);
std::expected<OrderedJson, std::string> cape_wear_market(std::string_view id);
std::expected<OrderedJson, std::string> cape_take_off();

}  // namespace kav::capes
