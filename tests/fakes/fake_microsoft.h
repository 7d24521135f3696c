#pragma once
// Microsoft's token endpoint, Xbox Live user authentication, XSTS and the Minecraft services
// login and profile, as one fake HTTPS server on loopback. Each service checks what the real one
// needs (the token handed on by the step before, the relying party, the bearer header) and
// refuses anything else, so a chain that passes the wrong value along fails.
//
//   FakeMicrosoft ms;                    // a working chain for the player below
//   ms.xsts_minecraft = FakeReply::json(Json{{"XErr", 2148916233u}}, 401);  // break one step
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"

namespace kav::test {

// Where Microsoft sends a desktop sign-in back to; the code exchange must name it again.
inline const std::string microsoft_redirect = "https://login.microsoftonline.com/common/oauth2/nativeclient";

class FakeMicrosoft {
 public:
  // Answers for these hosts (by default every service host); the others cannot be reached.
  explicit FakeMicrosoft(std::vector<std::string> hosts = service_hosts());

  // What a working chain hands out and expects.
  std::string client_id = "00000000-0000-4000-8000-00000000c1d0";
  std::string ms_access = "ms-access-token";
  std::optional<std::string> ms_refresh_out = "ms-refresh-new";  // the refresh token the endpoint sends
  std::string accepted_refresh = "ms-refresh-old";               // the one it takes for a refresh
  std::string code = "auth-code";                                // the code it takes for an exchange
  std::string code_challenge;                                    // when set, the verifier must match it
  std::string user_token = "xbl-user-token";
  std::string user_hash = "1234567890123456789";
  std::string xsts_token = "xsts-minecraft-token";
  std::string xid = "2535428511012345";
  std::string mc_token = "minecraft-access-token";
  std::uint64_t expires_in = 86400;
  std::string uuid = "0123456789abcdef0123456789abcdef";
  std::string name = "Steve";
  Json skins = Json::array({Json{{"state", "ACTIVE"}, {"url", "https://textures.minecraft.net/texture/skin1"}}});

  // A reply that replaces one service's answer while set.
  std::optional<FakeReply> token, user, xsts_minecraft, xsts_xbox, login, profile;

  FakeServer& server() { return server_; }
  // The form pairs of the last request to the token endpoint, in order.
  std::vector<std::pair<std::string, std::string>> last_token_form() const;

 private:
  FakeReply answer_token(const FakeRequest& request);
  FakeReply answer_user(const FakeRequest& request);
  FakeReply answer_xsts(const FakeRequest& request);
  FakeReply answer_login(const FakeRequest& request);
  FakeReply answer_profile(const FakeRequest& request);

  FakeServer server_;
};

// application/x-www-form-urlencoded text as its pairs, in order, decoded.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body);

}  // namespace kav::test
