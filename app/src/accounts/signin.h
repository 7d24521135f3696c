#pragma once
// Microsoft sign-in: the authorization-code flow with PKCE in a second window, whose navigation
// filter catches the redirect with the code before the window loads it; then the token chain and
// the account store.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::accounts {

inline constexpr std::string_view authorize_endpoint = "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize";
inline constexpr std::string_view redirect_address = "https://login.microsoftonline.com/common/oauth2/nativeclient";

// The S256 code challenge of a verifier (base64url of its SHA-256, no fill characters).
std::string code_challenge(std::string_view verifier);
std::string authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state);

// The code, or the message that ends the sign-in.
using SigninResult = std::expected<std::string, std::string>;

// What the sign-in window does with one address it is about to load.
struct Navigation {
  bool allow = false;
  std::optional<SigninResult> result;  // set when the address is the redirect (never loaded)
};
Navigation signin_navigation(std::string_view address, std::string_view state);

// Command login: signs in, stores the account as the only one and answers its AccountInfo.
std::expected<OrderedJson, std::string> login_command();

}  // namespace kav::accounts
