#pragma once
// The token chain: Microsoft tokens → Xbox Live user token → XSTS → Minecraft services login and
// profile, giving a complete `Account`; and the refresh that renews a stored account before use.
// Tokens never leave this chain except inside the `Account` that the protected store keeps.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/store.h"
#include "core/json.h"

namespace kav::accounts {

inline constexpr std::string_view ms_token_url = "https://login.microsoftonline.com/consumers/oauth2/v2.0/token";
inline constexpr std::string_view xbox_user_url = "https://user.auth.xboxlive.com/user/authenticate";
inline constexpr std::string_view xsts_url = "https://xsts.auth.xboxlive.com/xsts/authorize";
inline constexpr std::string_view mc_login_url = "https://api.minecraftservices.com/authentication/login_with_xbox";
inline constexpr std::string_view mc_profile_url = "https://api.minecraftservices.com/minecraft/profile";

inline constexpr std::string_view oauth_scope = "XboxLive.signin offline_access";
// Relying parties of the Minecraft services token and of the Xbox user id.
inline constexpr std::string_view minecraft_relying_party = "rp://api.minecraftservices.com/";
inline constexpr std::string_view xbox_relying_party = "http://xboxlive.com";

// The OAuth client id of this build; empty when the build has none.
std::string ms_client_id();
// Test-only: another client id until reset with nothing. Production never sets it.
void set_ms_client_id_for_tests(std::optional<std::string> client_id);

using Form = std::vector<std::pair<std::string, std::string>>;

struct MsTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

struct XboxClaims {
  std::vector<Json> xui;  // only the first element is looked at
};

struct XboxToken {
  std::string Token;
  XboxClaims DisplayClaims;
};

struct McLogin {
  std::string access_token;
  std::uint64_t expires_in = 0;
};

struct McSkin {
  std::string state;
  std::string url;
};

struct McProfile {
  std::string id;
  std::string name;
  std::vector<McSkin> skins;
};

// The chain's success replies read from their bodies (object or array form), nothing when a body
// is no such record.
std::optional<MsTokens> read_ms_tokens(std::string_view body);
std::optional<XboxToken> read_xbox_token(std::string_view body);
std::optional<McLogin> read_mc_login(std::string_view body);
std::optional<McProfile> read_mc_profile(std::string_view body);
// The text under `key` of the first `xui` claim, when that claim is an object.
std::optional<std::string> first_claim(const XboxToken& token, std::string_view key);
// The message for an XSTS refusal: by the body's "XErr" number when it has one.
std::string xsts_refusal_text(std::string_view body);
// A rejected reply's body as it goes into a message: valid UTF-8, shortened.
std::string rejected_reply_text(std::string_view body);

// One POST of `form` to the Microsoft token endpoint.
std::expected<MsTokens, std::string> ms_token_request(const Form& form);
// From a Microsoft access token to a complete account; `ms_refresh` is only copied into it.
std::expected<Account, std::string> xbox_minecraft_login(std::string_view ms_access, std::string_view ms_refresh);
std::expected<XboxToken, std::string> xsts_authorize(std::string_view user_token, std::string_view relying_party);
// Renews `account` in place when its Minecraft token runs out within ten minutes; a failure leaves
// it unchanged. Saving the list is the caller's task.
std::expected<void, std::string> refresh_account(Account& account);

// Trimmed, and cut to 160 code points followed by "..." when longer.
std::string shorten_text(std::string_view text);

}  // namespace kav::accounts
