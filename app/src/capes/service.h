#pragma once
// The client of the vendor's cape service: the one request operation, the picture download and
// the wording of the service's refusals.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kav::capes {

struct CapeProof;

// Query pairs in the order they are sent; names are fixed texts of the callers.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Delete };

// Body limits of the service's replies.
inline constexpr std::uint64_t cape_reply_limit = 16 * 1024 * 1024;
inline constexpr std::uint64_t cape_picture_limit = 3 * 1024 * 1024;
inline constexpr std::uint64_t cape_error_reply_limit = 64 * 1024;

// The HTTPS origin of the vendor's web server: scheme and host, no trailing slash, no path.
std::string capes_base_url();

// One request to the cape service. With a proof, the identity is proven first (a bearer token or
// a fresh session join); a failed proof ends the request before anything reaches the service.
// A 2xx reply answers its JSON value (null when the body is empty, too large or no JSON); any
// other status answers `cape_error_message`.
std::expected<Json, std::string> cape_request(std::optional<std::string_view> body, Method method,
                                              std::string_view path, QueryPairs pairs, const CapeProof* proof);

// A picture drawn by the service (no identity): its PNG data URL, or the message.
std::expected<std::string, std::string> cape_fetch_png(std::string_view path, const QueryPairs& pairs);

// The PNG bytes of a market cape's picture, for wearing it. A status outside 2xx is worded
// without a body, and 404 as a cape that left the market.
std::expected<std::string, std::string> cape_fetch_market_png(std::string_view id);

// The JSON value of a reply body; null when it is empty, no JSON, or nested deeper than 128 levels.
Json cape_reply_value(std::string_view text);

// The message for a refusal of the service: its status and the body's "error" code.
std::string cape_error_message(long status, std::string_view body);

// True when the bytes begin like a PNG file (its first four signature bytes).
bool starts_like_png(std::string_view bytes);

}  // namespace kav::capes
