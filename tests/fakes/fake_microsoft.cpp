#include "fakes/fake_microsoft.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/encoding.h"

namespace kav::test {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out += ' ';
    else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else out += text[i];
  }
  return out;
}

std::string form_value(const std::vector<std::pair<std::string, std::string>>& form, const std::string& key) {
  for (const auto& [k, v] : form)
    if (k == key) return v;
  return {};
}

std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

FakeReply refused(int status, std::string error) { return FakeReply::json(Json{{"error", std::move(error)}}, status); }

std::optional<Json> json_body(const FakeRequest& request) {
  if (request.header("content-type") != "application/json") return std::nullopt;
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string piece = body.substr(start, end - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      out.emplace_back(form_decode(piece.substr(0, eq)), eq == std::string::npos ? "" : form_decode(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

FakeMicrosoft::FakeMicrosoft(std::vector<std::string> hosts) : server_(hosts) {
  auto route = [&](std::string method, const std::string& host, const std::string& path, FakeHandler handler) {
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end())
      server_.on(std::move(method), "https://" + host + path, std::move(handler));
  };
  route("POST", "login.microsoftonline.com", "/consumers/oauth2/v2.0/token",
        [this](const FakeRequest& r) { return token ? *token : answer_token(r); });
  route("POST", "user.auth.xboxlive.com", "/user/authenticate",
        [this](const FakeRequest& r) { return user ? *user : answer_user(r); });
  route("POST", "xsts.auth.xboxlive.com", "/xsts/authorize", [this](const FakeRequest& r) { return answer_xsts(r); });
  route("POST", "api.minecraftservices.com", "/authentication/login_with_xbox",
        [this](const FakeRequest& r) { return login ? *login : answer_login(r); });
  route("GET", "api.minecraftservices.com", "/minecraft/profile",
        [this](const FakeRequest& r) { return profile ? *profile : answer_profile(r); });
}

std::vector<std::pair<std::string, std::string>> FakeMicrosoft::last_token_form() const {
  auto all = server_.requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->path == "/consumers/oauth2/v2.0/token") return parse_form(it->body);
  return {};
}

FakeReply FakeMicrosoft::answer_token(const FakeRequest& request) {
  if (request.header("content-type") != "application/x-www-form-urlencoded") return refused(400, "invalid_request");
  const auto form = parse_form(request.body);
  if (form_value(form, "client_id") != client_id) return refused(400, "unauthorized_client");
  if (form_value(form, "scope") != "XboxLive.signin offline_access") return refused(400, "invalid_scope");
  const std::string grant = form_value(form, "grant_type");
  if (grant == "refresh_token") {
    if (form_value(form, "refresh_token") != accepted_refresh) return refused(400, "invalid_grant");
  } else if (grant == "authorization_code") {
    if (form_value(form, "code") != code ||
        form_value(form, "redirect_uri") != microsoft_redirect)
      return refused(400, "invalid_grant");
    if (!code_challenge.empty() && s256(form_value(form, "code_verifier")) != code_challenge)
      return refused(400, "invalid_grant");
  } else {
    return refused(400, "unsupported_grant_type");
  }
  Json reply{{"token_type", "bearer"}, {"expires_in", 3600}, {"scope", "XboxLive.signin"}, {"access_token", ms_access}};
  if (ms_refresh_out) reply["refresh_token"] = *ms_refresh_out;
  return FakeReply::json(reply);
}

FakeReply FakeMicrosoft::answer_user(const FakeRequest& request) {
  auto body = json_body(request);
  if (!body || *body != Json{{"Properties",
                               {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + ms_access}, {"SiteName", "user.auth.xboxlive.com"}}},
                              {"RelyingParty", "http://auth.xboxlive.com"},
                              {"TokenType", "JWT"}})
    return FakeReply::status_only(400);
  return FakeReply::json(Json{{"IssueInstant", "2026-01-01T00:00:00Z"},
                              {"Token", user_token},
                              {"DisplayClaims", {{"xui", Json::array({Json{{"uhs", user_hash}}})}}}});
}

FakeReply FakeMicrosoft::answer_xsts(const FakeRequest& request) {
  auto body = json_body(request);
  if (!body) return FakeReply::status_only(400);
  const std::string party = body->value("RelyingParty", "");
  if (party == "rp://api.minecraftservices.com/" && xsts_minecraft) return *xsts_minecraft;
  if (party == "http://xboxlive.com" && xsts_xbox) return *xsts_xbox;
  if (*body != Json{{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({user_token})}}},
                    {"RelyingParty", party},
                    {"TokenType", "JWT"}})
    return FakeReply::status_only(400);
  if (party == "rp://api.minecraftservices.com/")
    return FakeReply::json(Json{{"Token", xsts_token}, {"DisplayClaims", {{"xui", Json::array({Json{{"uhs", user_hash}}})}}}});
  if (party == "http://xboxlive.com")
    return FakeReply::json(Json{{"Token", "xsts-xbox-token"},
                                {"DisplayClaims", {{"xui", Json::array({Json{{"gtg", name}, {"xid", xid}, {"uhs", user_hash}}})}}}});
  return FakeReply::json(Json{{"XErr", 2148916227u}}, 401);
}

FakeReply FakeMicrosoft::answer_login(const FakeRequest& request) {
  auto body = json_body(request);
  if (!body || *body != Json{{"identityToken", "XBL3.0 x=" + user_hash + ";" + xsts_token}})
    return FakeReply::json(Json{{"error", "UnauthorizedOperationException"}}, 401);
  return FakeReply::json(Json{{"username", "a1b2c3"}, {"roles", Json::array()}, {"access_token", mc_token},
                              {"token_type", "Bearer"}, {"expires_in", expires_in}});
}

FakeReply FakeMicrosoft::answer_profile(const FakeRequest& request) {
  if (request.header("authorization") != "Bearer " + mc_token) return FakeReply::status_only(401);
  return FakeReply::json(Json{{"id", uuid}, {"name", name}, {"skins", skins}, {"capes", Json::array()}});
}

}  // namespace kav::test
