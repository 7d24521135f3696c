#include "play/server_status.h"

#include <array>
#include <limits>
#include <utility>

#include "core/signed.h"
#include "core/text.h"

namespace kav::play {
namespace {

constexpr char32_t section_sign = U'\u00A7';
constexpr std::size_t max_sample_names = 12;
constexpr std::string_view png_prefix = "data:image/png;base64,";
constexpr std::string_view png_signature = "\x89PNG\r\n\x1A\n";

struct NamedColour {
  char code;
  std::string_view name;
  std::string_view hex;
};

constexpr std::array<NamedColour, 16> colours = {{
    {'0', "black", "#000000"},       {'1', "dark_blue", "#0000AA"},  {'2', "dark_green", "#00AA00"},
    {'3', "dark_aqua", "#00AAAA"},   {'4', "dark_red", "#AA0000"},   {'5', "dark_purple", "#AA00AA"},
    {'6', "gold", "#FFAA00"},        {'7', "gray", "#AAAAAA"},       {'8', "dark_gray", "#555555"},
    {'9', "blue", "#5555FF"},        {'a', "green", "#55FF55"},      {'b', "aqua", "#55FFFF"},
    {'c', "red", "#FF5555"},         {'d', "light_purple", "#FF55FF"}, {'e', "yellow", "#FFFF55"},
    {'f', "white", "#FFFFFF"},
}};

const NamedColour* colour_of_code(char32_t code) {
  for (const auto& c : colours)
    if (static_cast<char32_t>(c.code) == code) return &c;
  return nullptr;
}

bool is_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// An integer that fits a signed 64-bit number, else 0.
std::int64_t whole_number(const Json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  return value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

std::vector<MotdSegment> tidy(std::vector<MotdSegment> raw) {
  std::vector<MotdSegment> out;
  for (auto& segment : raw) {
    if (segment.text.empty()) continue;
    if (!out.empty() && out.back().style == segment.style) out.back().text += segment.text;
    else out.push_back(std::move(segment));
  }
  return out;
}

OrderedJson segments_json(const std::vector<MotdSegment>& segments) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : segments) {
    OrderedJson j = OrderedJson::object();
    j["text"] = s.text;
    j["color"] = s.style.color ? OrderedJson(*s.style.color) : OrderedJson(nullptr);
    j["bold"] = s.style.bold;
    j["italic"] = s.style.italic;
    list.push_back(std::move(j));
  }
  return list;
}

OrderedJson sample_names(const Json* sample) {
  OrderedJson names = OrderedJson::array();
  if (!sample || !sample->is_array()) return names;
  for (const auto& element : *sample) {
    if (names.size() == max_sample_names) break;
    const Json* name = member(element, "name");
    if (!name || !name->is_string()) continue;
    std::string stripped = strip_formatting_codes(name->get_ref<const std::string&>());
    if (core::trim_white_space(stripped).empty()) continue;
    names.push_back(std::move(stripped));
  }
  return names;
}

// The icon when it is base64 of a PNG picture; anything else is not shown.
OrderedJson favicon(const Json* value) {
  if (!value || !value->is_string()) return nullptr;
  const auto& text = value->get_ref<const std::string&>();
  if (!text.starts_with(png_prefix)) return nullptr;
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  auto png = core::base64_decode_strict(std::string_view(clean).substr(png_prefix.size()));
  if (!png || !png->starts_with(png_signature)) return nullptr;
  return clean;
}

}  // namespace

std::optional<std::string> colour_hex(std::string_view name) {
  for (const auto& c : colours)
    if (c.name == name) return std::string(c.hex);
  return std::nullopt;
}

void parse_legacy_motd(std::string_view text, const MotdStyle& base, std::vector<MotdSegment>& out) {
  MotdStyle style = base;
  std::string pending;
  auto flush = [&] { out.push_back({std::exchange(pending, {}), style}); };
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    if (cp != section_sign) {
      pending.append(text.substr(i, len));
      i += len;
      continue;
    }
    i += len;
    if (i >= text.size()) break;  // a sign at the very end is dropped
    auto [code, code_len] = core::code_point_at(text, i);
    i += code_len;
    if (code >= U'A' && code <= U'Z') code += U'a' - U'A';
    if (code == U'l') {
      flush();
      style.bold = true;
    } else if (code == U'o') {
      flush();
      style.italic = true;
    } else if (code == U'r') {
      flush();
      style = base;
    } else if (const auto* colour = colour_of_code(code)) {
      flush();
      style = {std::string(colour->hex), false, false};
    }
  }
  flush();
}

namespace {

// A status may be two million bytes of nested components; deeper parts are left out rather than
// taking the stack with them.
constexpr int max_component_depth = 128;

void motd_segments_at(const Json& value, const MotdStyle& style, std::vector<MotdSegment>& out, int depth) {
  if (value.is_string()) {
    parse_legacy_motd(value.get_ref<const std::string&>(), style, out);
    return;
  }
  if (depth >= max_component_depth) return;
  if (value.is_array()) {
    for (const auto& element : value) motd_segments_at(element, style, out, depth + 1);
  } else if (value.is_object()) {
    MotdStyle child = style;
    if (const Json* color = member(value, "color"); color && color->is_string()) {
      const auto& name = color->get_ref<const std::string&>();
      child.color = is_hex_colour(name) ? std::optional<std::string>(name) : colour_hex(name);
    }
    if (const Json* bold = member(value, "bold"); bold && bold->is_boolean()) child.bold = bold->get<bool>();
    if (const Json* italic = member(value, "italic"); italic && italic->is_boolean()) child.italic = italic->get<bool>();
    if (const Json* text = member(value, "text"); text && text->is_string())
      parse_legacy_motd(text->get_ref<const std::string&>(), child, out);
    if (const Json* extra = member(value, "extra")) motd_segments_at(*extra, child, out, depth + 1);
  }
}

}  // namespace

void motd_segments(const Json& value, const MotdStyle& style, std::vector<MotdSegment>& out) {
  motd_segments_at(value, style, out, 0);
}

std::string strip_formatting_codes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    if (cp == section_sign) {
      i += len;
      if (i < text.size()) i += core::code_point_at(text, i).second;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

OrderedJson status_reply(const Json& status, std::uint32_t ping_ms) {
  std::vector<MotdSegment> raw;
  if (const Json* description = member(status, "description")) motd_segments(*description, {}, raw);
  const Json* players = member(status, "players");
  const Json* version_name = member(status, "version") ? member(*member(status, "version"), "name") : nullptr;

  OrderedJson reply = OrderedJson::object();
  reply["motd"] = segments_json(tidy(std::move(raw)));
  reply["players"] = whole_number(players ? member(*players, "online") : nullptr);
  reply["max"] = whole_number(players ? member(*players, "max") : nullptr);
  reply["sample"] = sample_names(players ? member(*players, "sample") : nullptr);
  reply["version"] = version_name && version_name->is_string()
                         ? strip_formatting_codes(version_name->get_ref<const std::string&>())
                         : std::string();
  reply["ping_ms"] = ping_ms;
  reply["favicon"] = favicon(member(status, "favicon"));
  return reply;
}

}  // namespace kav::play
