/*
 * Puts a cape on the player through the cape service from a library picture, a template or a
 * market cape, or takes it off. A template is read through the strict table into Template, then
 * template_pairs checks it and turns it into query pairs, which the preview and wearing both use.
 * After the service accepts a change, the game folders are signalled and the choice goes onto the
 * recent list under an "img:", "tpl:" or "mkt:" key. The reply is cut down to hash, review and
 * held before it reaches the page.
 */
#include "capes/wear.h"

#include <algorithm>
#include <array>

#include "capes/identity.h"
#include "capes/library.h"
#include "capes/market.h"
#include "capes/signal.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/native_path.h"

namespace kav::core::strict {

template <>
struct Record<capes::Template> {
  // Only "stil" is required; the other fields may be left out of the page's argument.
  static const Table<capes::Template>& table() {
    static const Table<capes::Template> t{"Template",
                                          {
                                              required("stil", &capes::Template::stil),
                                              optional("muster", &capes::Template::muster),
                                              optional("farbe1", &capes::Template::farbe1),
                                              optional("farbe2", &capes::Template::farbe2),
                                              optional("logo", &capes::Template::logo),
                                              optional("text", &capes::Template::text),
                                              optional("rahmen", &capes::Template::rahmen),
                                              optional("glanz", &capes::Template::glanz),
                                          }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::capes {
namespace {

// A style must match one of these exactly after trimming, or template_pairs refuses it before any
// request.
constexpr std::array<std::string_view, 7> styles = {"Kavelnor", "Nordlicht", "Plasma",  "Galaxie",
                                                    "Flammen",  "Regenbogen", "Designer"};
// An unknown pattern does not fail: template_pairs sends "Streifen" in its place.
constexpr std::array<std::string_view, 4> patterns = {"Streifen", "Verlauf", "Karo", "Wellen"};

std::string one_or_zero(bool value) { return value ? "1" : "0"; }

// After the service confirmed a change: the game folders learn of it.
std::expected<OrderedJson, std::string> worn(const CapeProof& identity, const std::string& recent_key,
                                             const Json& reply) {
  // Only reached after the service accepted the change, so a refused wear neither signals nor
  // changes the recent list.
  signal_cape_change(identity.key);
  push_recent(recent_key);
  return write_wear_result(read_wear_result(reply));
}

// The picture of a market cape: the cached one when it is a whole PNG, else fetched anew.
std::expected<std::string, std::string> market_picture_bytes(std::string_view id) {
  // The cached file is cache/market/<id>.png; an unreadable, oversized or non-PNG file leads to a
  // fresh download, which is not written to the cache here.
  auto cached = core::read_file(core::cache_dir() / "market" / platform::path_from_text(std::string(id) + ".png"), cape_picture_limit);
  if (cached && starts_like_png(*cached)) return std::move(*cached);
  return cape_fetch_market_png(id);
}

}  // namespace

std::expected<std::any, std::string> read_template_arg(const Json& value) {
  // A strict read failure answers its message; a valid template is handed on inside std::any.
  auto cape = core::strict::read_value<Template>(value);
  if (!cape) return std::unexpected(std::move(cape.error()));
  return std::any(std::move(*cape));
}

std::string template_key_json(const Template& cape) {
  // Every field in a fixed order, so the same template always gives the same "tpl:" recent key.
  return to_text(OrderedJson{{"stil", cape.stil},
                             {"muster", cape.muster},
                             {"farbe1", cape.farbe1},
                             {"farbe2", cape.farbe2},
                             {"logo", cape.logo},
                             {"text", cape.text},
                             {"rahmen", cape.rahmen},
                             {"glanz", cape.glanz}});
}

std::expected<std::string, std::string> parse_cape_colour(std::string_view text) {
  // Leading '#' signs are all removed: " ##FF8800 " becomes "ff8800", six digits, so "ffff8800" is
  // answered; "#12345" is refused.
  std::string_view trimmed = core::trim_white_space(text);
  while (trimmed.starts_with('#')) trimmed.remove_prefix(1);
  const std::string colour = core::to_lower(trimmed);
  if (is_lower_hex(colour, 8)) return colour;
  if (is_lower_hex(colour, 6)) return "ff" + colour;
  return std::unexpected(core::tr("Ungültige Farbe"));
}

std::expected<QueryPairs, std::string> template_pairs(const Template& cape) {
  const std::string style(core::trim_white_space(cape.stil));
  if (std::find(styles.begin(), styles.end(), style) == styles.end())
    return std::unexpected(core::tr("Diese Vorlage kennt der Server nicht."));
  QueryPairs pairs = {{"stil", style}};
  // These two styles send only "stil"; their colours are never checked, so a bad colour cannot
  // fail them.
  if (style == "Kavelnor" || style == "Nordlicht") return pairs;
  const bool known_pattern = std::find(patterns.begin(), patterns.end(), cape.muster) != patterns.end();
  auto first = parse_cape_colour(cape.farbe1);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = parse_cape_colour(cape.farbe2);
  if (!second) return std::unexpected(std::move(second.error()));
  pairs.emplace_back("muster", known_pattern ? cape.muster : std::string("Streifen"));
  pairs.emplace_back("farbe1", *first);
  pairs.emplace_back("farbe2", *second);
  pairs.emplace_back("logo", one_or_zero(cape.logo));
  // The text goes only with a logo, cut to its first 3 code points after trimming; without a logo
  // an empty text is still sent.
  pairs.emplace_back("text", cape.logo ? std::string(core::first_code_points(core::trim_white_space(cape.text), 3)) : std::string());
  pairs.emplace_back("rahmen", one_or_zero(cape.rahmen));
  pairs.emplace_back("glanz", one_or_zero(cape.glanz));
  return pairs;
}

WearResult read_wear_result(const Json& reply) {
  WearResult result;
  // A field that is missing or of another type keeps its WearResult default.
  if (!reply.is_object()) return result;
  if (auto it = reply.find("hash"); it != reply.end() && it->is_string()) result.hash = it->get<std::string>();
  if (auto it = reply.find("review"); it != reply.end() && it->is_string()) result.review = it->get<std::string>();
  if (auto it = reply.find("held"); it != reply.end() && it->is_boolean()) result.held = it->get<bool>();
  return result;
}

OrderedJson write_wear_result(const WearResult& result) {
  return OrderedJson{{"hash", result.hash}, {"review", result.review}, {"held", result.held}};
}

std::expected<OrderedJson, std::string> cape_template_preview(const Template& cape) {
  auto pairs = template_pairs(cape);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  // The preview sends no identity and works without sign-in.
  auto picture = cape_fetch_png("/api/template", *pairs);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return OrderedJson(std::move(*picture));
}

std::expected<OrderedJson, std::string> cape_wear_image(std::string_view id) {
  auto bytes = read_library_picture(id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  // worn() is not used here because the studio hash is updated between signalling and the recent
  // list.
  auto reply = cape_request(*bytes, Method::Post, "/api/cape", {{"art", "bild"}}, &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));

  signal_cape_change(identity->key);
  const WearResult result = read_wear_result(*reply);
  (void)update_studio([&](Studio& studio) {
    // Every studio image with this id gets the new hash; changed tells update_studio whether
    // anything needs writing, and its result is ignored.
    bool changed = false;
    for (auto& image : studio.images) {
      if (image.id != id) continue;
      image.hash = result.hash;
      changed = true;
    }
    return changed;
  });
  push_recent("img:" + std::string(id));
  return write_wear_result(result);
}

std::expected<OrderedJson, std::string> cape_wear_template(const Template& cape) {
  // The identity is required before the template is checked, so a signed-out player sees the
  // sign-in error first.
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto pairs = template_pairs(cape);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  auto reply = cape_request(std::nullopt, Method::Post, "/api/cape", std::move(*pairs), &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return worn(*identity, "tpl:" + template_key_json(cape), *reply);
}

std::expected<OrderedJson, std::string> cape_wear_market(std::string_view id) {
  // The id as the market listed it: its picture is fetched under exactly that name.
  if (!is_market_id(id)) return std::unexpected(core::tr("Unbekannter Umhang"));
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  // The picture bytes come first and are uploaded together with the market id; a failed picture
  // stops before the service is asked.
  auto picture = market_picture_bytes(id);
  if (!picture) return std::unexpected(std::move(picture.error()));
  auto reply = cape_request(*picture, Method::Post, "/api/cape", {{"market", std::string(id)}}, &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return worn(*identity, "mkt:" + std::string(id), *reply);
}

std::expected<OrderedJson, std::string> cape_take_off() {
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto reply = cape_request(std::nullopt, Method::Delete, "/api/cape", {}, &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Taking off signals the game folders but adds nothing to the recent list.
  signal_cape_change(identity->key);
  return OrderedJson(nullptr);
}

}  // namespace kav::capes
