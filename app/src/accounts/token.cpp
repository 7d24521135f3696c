#include "accounts/token.h"

#include <limits>
#include <mutex>

#include "build_config.h"
#include "core/encoding.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/clock.h"

namespace kav::core::strict {

template <>
struct Record<accounts::MsTokens> {
  static const Table<accounts::MsTokens>& table() {
    using accounts::MsTokens;
    static const Table<MsTokens> t{"MsTokens",
                                   {
                                       required("access_token", &MsTokens::access_token),
                                       optional("refresh_token", &MsTokens::refresh_token),
                                   }};
    return t;
  }
};

template <>
struct Record<accounts::XboxClaims> {
  static const Table<accounts::XboxClaims>& table() {
    using accounts::XboxClaims;
    static const Table<XboxClaims> t{"XboxClaims", {required("xui", &XboxClaims::xui)}};
    return t;
  }
};

template <>
struct Record<accounts::XboxToken> {
  static const Table<accounts::XboxToken>& table() {
    using accounts::XboxClaims;
    using accounts::XboxToken;
    static const Table<XboxToken> t{"XboxToken",
                                    {
                                        required("Token", &XboxToken::Token),
                                        required("DisplayClaims", &XboxToken::DisplayClaims,
                                                 object_or_array<XboxClaims>()),
                                    }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::accounts {
namespace {

namespace strict = core::strict;

const strict::Table<McLogin>& mc_login_table() {
  static const strict::Table<McLogin> t{"McLogin",
                                        {
                                            strict::required("access_token", &McLogin::access_token),
                                            strict::required("expires_in", &McLogin::expires_in),
                                        }};
  return t;
}

const strict::Table<McSkin>& mc_skin_table() {
  static const strict::Table<McSkin> t{"McSkin",
                                       {
                                           strict::required("state", &McSkin::state),
                                           strict::required("url", &McSkin::url),
                                       }};
  return t;
}

const strict::Table<McProfile>& mc_profile_table() {
  static const strict::Table<McProfile> t{
      "McProfile",
      {
          strict::required("id", &McProfile::id),
          strict::required("name", &McProfile::name),
          strict::optional("skins", &McProfile::skins,
                           strict::list_of<McSkin>([](const strict::Node& n) {
                             return mc_skin_table().read_object_or_array(n);
                           })),
      }};
  return t;
}

std::mutex client_id_mutex;
std::optional<std::string> client_id_override;

// A message with the HTTP client's description of a request that was not answered.
std::string not_sent(std::string_view german, core::NetFailure failure) {
  return core::fill_placeholder(core::tr(german), "{error}", core::net_failure_text(failure));
}

// The HTTP client's own description of a failed status (untranslated).
std::string status_failure_text(long status, std::string_view url) {
  const char* kind = status < 400 ? "redirect" : status < 500 ? "client" : "server";
  return "HTTP status " + std::string(kind) + " error (" + core::status_text(status) + ") for url (" +
         std::string(url) + ")";
}

// The HTTP client's description of a body that is no record of the expected shape. The reader's
// details are left out on purpose: they may quote the reply, and replies carry tokens.
constexpr std::string_view undecodable_body = "error decoding response body";

bool is_success(long status) { return status >= 200 && status <= 299; }

// A reply body as record T (object or array form).
template <class T>
std::optional<T> read_record(std::string_view body, const strict::Table<T>& table) {
  auto record = strict::read_text<T>(body, [&](const strict::Node& n) { return table.read_object_or_array(n); });
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Reads a success reply as record T, within the JSON size limit.
template <class T>
std::expected<T, std::string> read_reply(core::HttpResponse& response, std::optional<T> (*reader)(std::string_view)) {
  auto body = core::read_body_limited(response, core::json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto record = reader(*body);
  if (!record) return std::unexpected(std::string(undecodable_body));
  return std::move(*record);
}

// A rejected request's body as text for a message, shortened; an unreadable body counts as empty.
std::string reply_text(core::HttpResponse& response) {
  auto body = core::read_body_limited(response, core::json_body_limit);
  return body ? rejected_reply_text(*body) : std::string();
}

std::expected<core::HttpResponse, core::NetFailure> post_json(std::string_view url, const Json& body) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = to_text(body);  // Json keeps its keys in byte order
  // Every body of the chain carries a token: a redirect is the answer, never followed.
  request.follow_redirects = false;
  return core::http_client().send(request);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string xerr_message(std::uint64_t xerr) {
  switch (xerr) {
    case 2148916233:
      return core::tr("Dieses Microsoft-Konto hat kein Xbox-Profil. Melde dich einmal auf minecraft.net an und "
                      "versuch es dann nochmal.");
    case 2148916235:
      return core::tr("Xbox Live ist in deinem Land nicht verfügbar.");
    case 2148916236:
    case 2148916237:
      return core::tr("Für dieses Konto ist eine Altersbestätigung bei Xbox nötig.");
    case 2148916238:
      return core::tr("Kinderkonto: Ein Erwachsener muss das Konto erst zu einer Microsoft-Familie hinzufügen.");
    default:
      return core::tr("Xbox Live hat die Anmeldung abgelehnt.");
  }
}

std::string xsts_refusal(core::HttpResponse& response) {
  auto body = core::read_body_limited(response, core::json_body_limit);
  return xsts_refusal_text(body ? std::string_view(*body) : std::string_view());
}

// --- the steps of the chain ---------------------------------------------------------------------

std::expected<XboxToken, std::string> xbox_user_token(std::string_view ms_access) {
  const Json body = {{"Properties",
                      {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + std::string(ms_access)}, {"SiteName", "user.auth.xboxlive.com"}}},
                     {"RelyingParty", "http://auth.xboxlive.com"},
                     {"TokenType", "JWT"}};
  auto response = post_json(xbox_user_url, body);
  if (!response) return std::unexpected(not_sent("Xbox Live nicht erreichbar: {error}", response.error()));
  if (!is_success(response->status()))
    return std::unexpected("Xbox Live: " + status_failure_text(response->status(), xbox_user_url));
  return read_reply(*response, read_xbox_token);
}

std::expected<McLogin, std::string> minecraft_login(std::string_view user_hash, std::string_view xsts_token) {
  const Json body = {{"identityToken", "XBL3.0 x=" + std::string(user_hash) + ";" + std::string(xsts_token)}};
  auto response = post_json(mc_login_url, body);
  if (!response) return std::unexpected(not_sent("Minecraft-Server nicht erreichbar: {error}", response.error()));
  const long status = response->status();
  if (status == 403) return std::unexpected(core::tr("Mojang hat diesen Launcher noch nicht freigegeben."));
  if (is_success(status)) return read_reply(*response, read_mc_login);
  return std::unexpected(
      core::fill_placeholder(core::fill_placeholder(core::tr("Minecraft-Login fehlgeschlagen ({status}): {details}"),
                                                    "{status}", core::status_text(status)),
                             "{details}", reply_text(*response)));
}

std::expected<McProfile, std::string> minecraft_profile(std::string_view mc_token) {
  core::HttpRequest request;
  request.url = std::string(mc_profile_url);
  request.headers = {{"Authorization", "Bearer " + std::string(mc_token)}};
  request.follow_redirects = false;
  auto response = core::http_client().send(request);
  if (!response) return std::unexpected(not_sent("Minecraft-Server nicht erreichbar: {error}", response.error()));
  const long status = response->status();
  // The ownership check: an account without a profile owns no copy of the game.
  if (status == 404) return std::unexpected(core::tr("Dieses Konto besitzt kein Minecraft: Java Edition."));
  if (!is_success(status)) return std::unexpected(status_failure_text(status, mc_profile_url));
  return read_reply(*response, read_mc_profile);
}

Account build_account(const McProfile& profile, const McLogin& login, std::string xuid, std::string_view ms_refresh) {
  Account account;
  account.uuid = profile.id;
  account.name = profile.name;
  account.xuid = std::move(xuid);
  account.ms_refresh = std::string(ms_refresh);
  account.mc_token = login.access_token;
  account.mc_expires = saturating_add(platform::unix_seconds(), login.expires_in);
  for (const McSkin& skin : profile.skins) {
    if (skin.state == "ACTIVE") {
      account.skin_url = skin.url;
      break;
    }
  }
  return account;
}

}  // namespace

std::optional<MsTokens> read_ms_tokens(std::string_view body) {
  return read_record(body, strict::Record<MsTokens>::table());
}
std::optional<XboxToken> read_xbox_token(std::string_view body) {
  return read_record(body, strict::Record<XboxToken>::table());
}
std::optional<McLogin> read_mc_login(std::string_view body) { return read_record(body, mc_login_table()); }
std::optional<McProfile> read_mc_profile(std::string_view body) { return read_record(body, mc_profile_table()); }

std::optional<std::string> first_claim(const XboxToken& token, std::string_view key) {
  if (token.DisplayClaims.xui.empty()) return std::nullopt;
  const Json& first = token.DisplayClaims.xui.front();
  if (!first.is_object()) return std::nullopt;
  auto it = first.find(std::string(key));
  if (it == first.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string xsts_refusal_text(std::string_view body) {
  if (auto node = strict::parse(body); node && node->kind == strict::Node::Kind::Object) {
    if (const strict::Node* value = node->find("XErr"); value && value->kind == strict::Node::Kind::Unsigned)
      return xerr_message(value->unsigned_);
  }
  return core::tr("Xbox Live hat die Anmeldung abgelehnt.");
}

std::string rejected_reply_text(std::string_view body) { return shorten_text(core::utf8_lossy(body)); }

std::string ms_client_id() {
  std::lock_guard lock(client_id_mutex);
  return client_id_override ? *client_id_override : std::string(build::ms_client_id);
}

void set_ms_client_id_for_tests(std::optional<std::string> client_id) {
  std::lock_guard lock(client_id_mutex);
  client_id_override = std::move(client_id);
}

std::string shorten_text(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (core::code_point_count(trimmed) <= 160) return std::string(trimmed);
  std::size_t end = 0;
  for (int n = 0; n < 160; ++n) end += core::code_point_at(trimmed, end).second;
  return std::string(trimmed.substr(0, end)) + "...";
}

std::expected<MsTokens, std::string> ms_token_request(const Form& form) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = std::string(ms_token_url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = core::form_encode(form);
  // The form holds the code or the refresh token.
  request.follow_redirects = false;
  auto response = core::http_client().send(request);
  if (!response) return std::unexpected(not_sent("Microsoft nicht erreichbar: {error}", response.error()));
  if (is_success(response->status())) return read_reply(*response, read_ms_tokens);
  return std::unexpected(
      core::fill_placeholder(core::tr("Microsoft-Token abgelehnt: {details}"), "{details}", reply_text(*response)));
}

std::expected<XboxToken, std::string> xsts_authorize(std::string_view user_token, std::string_view relying_party) {
  const Json body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({std::string(user_token)})}}},
                     {"RelyingParty", std::string(relying_party)},
                     {"TokenType", "JWT"}};
  auto response = post_json(xsts_url, body);
  if (!response) return std::unexpected(not_sent("Xbox Live nicht erreichbar: {error}", response.error()));
  const long status = response->status();
  if (status == 401) return std::unexpected(xsts_refusal(*response));
  if (!is_success(status))
    return std::unexpected(
        core::fill_placeholder(core::tr("Xbox Live: Fehler {status}"), "{status}", core::status_text(status)));
  return read_reply(*response, read_xbox_token);
}

std::expected<Account, std::string> xbox_minecraft_login(std::string_view ms_access, std::string_view ms_refresh) {
  auto user = xbox_user_token(ms_access);
  if (!user) return std::unexpected(std::move(user.error()));

  auto user_hash = first_claim(*user, "uhs");
  if (!user_hash) return std::unexpected(core::tr("Xbox Live: keine Benutzerkennung"));

  auto minecraft = xsts_authorize(user->Token, minecraft_relying_party);
  if (!minecraft) return std::unexpected(std::move(minecraft.error()));

  // The Xbox user id is a nicety: without it the account still works.
  std::string xuid;
  if (auto xbox = xsts_authorize(user->Token, xbox_relying_party)) xuid = first_claim(*xbox, "xid").value_or("");

  auto login = minecraft_login(*user_hash, minecraft->Token);
  if (!login) return std::unexpected(std::move(login.error()));

  auto profile = minecraft_profile(login->access_token);
  if (!profile) return std::unexpected(std::move(profile.error()));

  return build_account(*profile, *login, std::move(xuid), ms_refresh);
}

std::expected<void, std::string> refresh_account(Account& account) {
  if (account.mc_expires > saturating_add(platform::unix_seconds(), 600)) return {};
  if (account.ms_refresh.empty()) return std::unexpected(core::tr("Bitte melde dich neu an."));

  auto tokens = ms_token_request({{"client_id", ms_client_id()},
                                  {"grant_type", "refresh_token"},
                                  {"refresh_token", account.ms_refresh},
                                  {"scope", std::string(oauth_scope)}});
  if (!tokens)
    return std::unexpected(core::fill_placeholder(core::tr("Anmeldung abgelaufen, bitte neu anmelden ({error})"),
                                                  "{error}", tokens.error()));

  const std::string refresh = tokens->refresh_token.value_or(account.ms_refresh);
  auto renewed = xbox_minecraft_login(tokens->access_token, refresh);
  if (!renewed) return std::unexpected(std::move(renewed.error()));
  account = std::move(*renewed);
  return {};
}

}  // namespace kav::accounts
