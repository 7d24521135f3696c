#pragma once
// Text encodings shared by the sign-in, the content search, the cape service and the UI's pictures.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::core {

// Standard Base64 (RFC 4648 alphabet, groups completed with "=").
std::string base64_encode(std::string_view bytes);
// base64url without fill characters (RFC 4648 section 5), as PKCE and JWT use it.
std::string base64url_encode(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string hex_encode(std::string_view bytes);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 "-" "." "_" "~"), upper-case hex.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded as browsers send it: a space becomes "+", A-Z a-z 0-9 "*" "-"
// "." "_" stay, every other byte is percent-encoded; pairs joined with "&" in the given order.
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// "data:image/png;base64," followed by the Base64 of the bytes, for the web UI.
std::string png_data_url(std::string_view png_bytes);

}  // namespace kav::core
