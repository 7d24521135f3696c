#pragma once
// What a server's status text becomes for the UI: the message of the day as styled runs, the
// player counts and names, the version and the icon. Formatting codes ("§" and one character)
// and JSON text components are both understood.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::play {

struct MotdStyle {
  std::optional<std::string> color;  // "#" and six hexadecimal digits
  bool bold = false;
  bool italic = false;
  bool operator==(const MotdStyle&) const = default;
};

struct MotdSegment {
  std::string text;
  MotdStyle style;
  bool operator==(const MotdSegment&) const = default;
};

// The colour of a name of the game's table ("gold" → "#FFAA00"), exact and case-sensitive.
std::optional<std::string> colour_hex(std::string_view name);
// Appends the runs of a JSON text component (text, array or object with children).
void motd_segments(const Json& value, const MotdStyle& style, std::vector<MotdSegment>& out);
// Appends the runs of a text with formatting codes; runs may be empty here.
void parse_legacy_motd(std::string_view text, const MotdStyle& base, std::vector<MotdSegment>& out);
// The text without any "§" and the character after it.
std::string strip_formatting_codes(std::string_view text);

// The reply object {motd, players, max, sample, version, ping_ms, favicon} of a parsed status.
OrderedJson status_reply(const Json& status, std::uint32_t ping_ms);

}  // namespace kav::play
