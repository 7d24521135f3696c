// The token chain and the account refresh against fake Microsoft, Xbox Live, XSTS and Minecraft
// services on loopback.
#include "accounts/token.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/i18n.h"
#include "core/net.h"
#include "fakes/fake_microsoft.h"
#include "platform/clock.h"
#include "testkit.h"

namespace kav::accounts {
namespace {

using test::FakeMicrosoft;
using test::FakeReply;

constexpr std::uint64_t kTokenNow = 1'800'000'000;

class TokenChain : public ::testing::Test {
 protected:
  void SetUp() override { set_ms_client_id_for_tests(ms_.client_id); }
  void TearDown() override { set_ms_client_id_for_tests(std::nullopt); }

  // A stored account whose Minecraft token runs out at `expires`.
  static Account stored(std::uint64_t expires) {
    return {"ffffffffffffffffffffffffffffffff", "OldName", "1", "ms-refresh-old", "old-mc-token", expires, std::nullopt};
  }

  test::TempHome home_;
  platform::ScopedClock clock_{[] { return kTokenNow * 1000 + 250; }};
  FakeMicrosoft ms_;
};

TEST_F(TokenChain, BuildsTheAccountFromEveryStep) {
  auto account = xbox_minecraft_login(ms_.ms_access, "the-refresh");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(*account, (Account{ms_.uuid, "Steve", ms_.xid, "the-refresh", ms_.mc_token, kTokenNow + 86400,
                               "https://textures.minecraft.net/texture/skin1"}));

  // Compact JSON with the keys of every object in byte order.
  auto requests = ms_.server().requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access-token","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(requests[1].body,
            R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token"]},)"
            R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  EXPECT_EQ(requests[3].body, R"({"identityToken":"XBL3.0 x=1234567890123456789;xsts-minecraft-token"})");
  EXPECT_EQ(requests[4].method, "GET");
}

TEST_F(TokenChain, EachRefusalHasItsMessage) {
  const std::string long_body = "  " + std::string(300, 'x') + "\n";
  struct Case {
    std::string what;
    std::optional<FakeReply> FakeMicrosoft::*step;
    FakeReply reply;
    std::string message;
  } cases[] = {
      {"user token refused", &FakeMicrosoft::user, FakeReply::status_only(401),
       "Xbox Live: HTTP status client error (401 Unauthorized) for url (https://user.auth.xboxlive.com/user/authenticate)"},
      {"user token without user hash", &FakeMicrosoft::user,
       FakeReply::json(Json{{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array()}}}}),
       "Xbox Live: keine Benutzerkennung"},
      {"user hash not a text", &FakeMicrosoft::user,
       FakeReply::json(Json{{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array({Json{{"uhs", 5}}})}}}}),
       "Xbox Live: keine Benutzerkennung"},
      {"user token of the wrong shape", &FakeMicrosoft::user, FakeReply::json(Json{{"Token", "t"}}),
       "error decoding response body"},
      {"no Xbox profile", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916233u}}, 401),
       "Dieses Microsoft-Konto hat kein Xbox-Profil. Melde dich einmal auf minecraft.net an und versuch es dann nochmal."},
      {"one above the first row", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916234u}}, 401),
       "Xbox Live hat die Anmeldung abgelehnt."},
      {"country", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916235u}}, 401),
       "Xbox Live ist in deinem Land nicht verfügbar."},
      {"age C", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916236u}}, 401),
       "Für dieses Konto ist eine Altersbestätigung bei Xbox nötig."},
      {"age D", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916237u}}, 401),
       "Für dieses Konto ist eine Altersbestätigung bei Xbox nötig."},
      {"child", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", 2148916238u}}, 401),
       "Kinderkonto: Ein Erwachsener muss das Konto erst zu einer Microsoft-Familie hinzufügen."},
      {"XErr as a text", &FakeMicrosoft::xsts_minecraft, FakeReply::json(Json{{"XErr", "2148916233"}}, 401),
       "Xbox Live hat die Anmeldung abgelehnt."},
      {"negative XErr", &FakeMicrosoft::xsts_minecraft, FakeReply::json_text(R"({"XErr":-2148916233})", 401),
       "Xbox Live hat die Anmeldung abgelehnt."},
      {"401 without a body", &FakeMicrosoft::xsts_minecraft, FakeReply::status_only(401),
       "Xbox Live hat die Anmeldung abgelehnt."},
      {"XSTS other status", &FakeMicrosoft::xsts_minecraft, FakeReply::status_only(503),
       "Xbox Live: Fehler 503 Service Unavailable"},
      {"client id not approved", &FakeMicrosoft::login, FakeReply::status_only(403),
       "Mojang hat diesen Launcher noch nicht freigegeben."},
      {"login refused", &FakeMicrosoft::login, FakeReply::text(long_body, 400),
       "Minecraft-Login fehlgeschlagen (400 Bad Request): " + std::string(160, 'x') + "..."},
      {"login of the wrong shape", &FakeMicrosoft::login, FakeReply::json(Json{{"access_token", "t"}, {"expires_in", -5}}),
       "error decoding response body"},
      {"no game owned", &FakeMicrosoft::profile, FakeReply::status_only(404),
       "Dieses Konto besitzt kein Minecraft: Java Edition."},
      {"profile server error", &FakeMicrosoft::profile, FakeReply::status_only(500),
       "HTTP status server error (500 Internal Server Error) for url (https://api.minecraftservices.com/minecraft/profile)"},
      {"skin without url", &FakeMicrosoft::profile,
       FakeReply::json(Json{{"id", "u"}, {"name", "n"}, {"skins", Json::array({Json{{"state", "ACTIVE"}}})}}),
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    ms_.*c.step = c.reply;
    auto account = xbox_minecraft_login(ms_.ms_access, "r");
    ASSERT_FALSE(account) << c.what;
    EXPECT_EQ(account.error(), c.message) << c.what;
    ms_.*c.step = std::nullopt;
  }
}

// Every request of the chain carries a secret (the code or refresh token, a Microsoft, Xbox or
// XSTS token, the Minecraft token): a 307 or 308, which would re-send it, is that step's status
// failure and reaches no other host.
TEST_F(TokenChain, NoStepFollowsARedirect) {
  test::FakeServer elsewhere({"api.modrinth.com"});
  elsewhere.on("POST", "https://api.modrinth.com/*", [](const test::FakeRequest&) { return FakeReply::json(Json::object()); });
  elsewhere.get("https://api.modrinth.com/*", FakeReply::json(Json::object()));
  const auto moved = [](int status) { return FakeReply::redirect("https://api.modrinth.com/collect", status); };
  const auto login = [&] {
    auto account = xbox_minecraft_login(ms_.ms_access, "r");
    return account ? "xuid " + account->xuid : account.error();
  };
  const auto refresh = [&] {
    Account account = stored(kTokenNow);
    auto refreshed = refresh_account(account);
    return refreshed ? std::string("refreshed") : refreshed.error();
  };
  const auto exchange = [&] {
    auto tokens = ms_token_request({{"client_id", ms_.client_id}, {"code", ms_.code}, {"grant_type", "authorization_code"}});
    return tokens ? tokens->access_token : tokens.error();
  };
  struct Case {
    std::string what;
    std::optional<FakeReply> FakeMicrosoft::*step;
    std::function<std::string()> run;
    std::string message;
  } cases[] = {
      {"code exchange", &FakeMicrosoft::token, exchange, "Microsoft-Token abgelehnt: "},
      {"refresh", &FakeMicrosoft::token, refresh,
       "Anmeldung abgelaufen, bitte neu anmelden (Microsoft-Token abgelehnt: )"},
      {"Xbox user token", &FakeMicrosoft::user, login,
       "Xbox Live: HTTP status redirect error ({status}) for url (https://user.auth.xboxlive.com/user/authenticate)"},
      {"XSTS", &FakeMicrosoft::xsts_minecraft, login, "Xbox Live: Fehler {status}"},
      {"XSTS for the Xbox user id", &FakeMicrosoft::xsts_xbox, login, "xuid "},
      {"Minecraft login", &FakeMicrosoft::login, login, "Minecraft-Login fehlgeschlagen ({status}): "},
      {"Minecraft profile", &FakeMicrosoft::profile, login,
       "HTTP status redirect error ({status}) for url (https://api.minecraftservices.com/minecraft/profile)"},
  };
  for (const auto& c : cases) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(c.what + " " + std::to_string(status));
      ms_.*c.step = moved(status);
      EXPECT_EQ(c.run(), core::fill_placeholder(c.message, "{status}", core::status_text(status)));
      ms_.*c.step = std::nullopt;
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(TokenChain, ReadsTheSkinAndTheXboxUserIdByTheirRules) {
  struct Case {
    std::string what;
    std::optional<FakeReply> xsts_xbox;
    Json profile;
    std::string xuid;
    std::optional<std::string> skin;
  } cases[] = {
      {"second skin active", std::nullopt,
       Json{{"id", "u"}, {"name", "n"},
            {"skins", Json::array({Json{{"state", "INACTIVE"}, {"url", "a"}}, Json{{"state", "ACTIVE"}, {"url", "b"}}})}},
       ms_.xid, "b"},
      {"state in lower case", std::nullopt,
       Json{{"id", "u"}, {"name", "n"}, {"skins", Json::array({Json{{"state", "active"}, {"url", "a"}}})}}, ms_.xid,
       std::nullopt},
      {"no skins key", std::nullopt, Json{{"id", "u"}, {"name", "n"}}, ms_.xid, std::nullopt},
      {"records as arrays", std::nullopt, Json::array({"u", "n", Json::array({Json::array({"ACTIVE", "c"})})}), ms_.xid,
       "c"},
      {"Xbox relying party fails", FakeReply::status_only(500), Json{{"id", "u"}, {"name", "n"}}, "", std::nullopt},
      {"Xbox claims without xid", FakeReply::json(Json{{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array({Json{{"uhs", "h"}}})}}}}),
       Json{{"id", "u"}, {"name", "n"}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ms_.xsts_xbox = c.xsts_xbox;
    ms_.profile = FakeReply::json(c.profile);
    auto account = xbox_minecraft_login(ms_.ms_access, "r");
    ASSERT_TRUE(account) << c.what << ": " << account.error();
    EXPECT_EQ(account->xuid, c.xuid) << c.what;
    EXPECT_EQ(account->skin_url, c.skin) << c.what;
  }
}

TEST_F(TokenChain, TheExpiryTimeSaturates) {
  ms_.expires_in = std::numeric_limits<std::uint64_t>::max() - 10;
  auto account = xbox_minecraft_login(ms_.ms_access, "r");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->mc_expires, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TokenChain, ARejectedTokenRequestQuotesTheShortenedReply) {
  struct Case {
    std::string body;
    std::string details;
  } cases[] = {
      {std::string(300, 'e'), std::string(160, 'e') + "..."},
      {" \n" + std::string(160, 'e') + "\t ", std::string(160, 'e')},
      {std::string(159, 'e') + "ä\xff", std::string(159, 'e') + "ä..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    ms_.token = FakeReply::text(c.body, 400);
    auto tokens = ms_token_request({{"client_id", ms_.client_id}});
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), "Microsoft-Token abgelehnt: " + c.details);
  }
}

TEST_F(TokenChain, RefreshesOnlyWithinTenMinutesOfExpiry) {
  Account due = stored(kTokenNow + 600);
  ASSERT_TRUE(refresh_account(due));
  EXPECT_EQ(due, (Account{ms_.uuid, "Steve", ms_.xid, "ms-refresh-new", ms_.mc_token, kTokenNow + 86400,
                          "https://textures.minecraft.net/texture/skin1"}));
  EXPECT_EQ(ms_.last_token_form(), (std::vector<std::pair<std::string, std::string>>{{"client_id", ms_.client_id},
                                                               {"grant_type", "refresh_token"},
                                                               {"refresh_token", "ms-refresh-old"},
                                                               {"scope", "XboxLive.signin offline_access"}}));

  const auto before = ms_.server().request_count();
  Account fresh = stored(kTokenNow + 601);
  ASSERT_TRUE(refresh_account(fresh));
  EXPECT_EQ(fresh, stored(kTokenNow + 601));
  EXPECT_EQ(ms_.server().request_count(), before);
}

TEST_F(TokenChain, AReplyWithoutRefreshTokenKeepsTheOldOne) {
  ms_.ms_refresh_out = std::nullopt;
  Account account = stored(0);
  ASSERT_TRUE(refresh_account(account));
  EXPECT_EQ(account.ms_refresh, "ms-refresh-old");
  EXPECT_EQ(account.mc_token, ms_.mc_token);
}

TEST_F(TokenChain, AFailedRefreshLeavesTheAccountAsItWas) {
  struct Case {
    std::string what;
    Account account;
    std::function<void(FakeMicrosoft&)> arrange;
    std::string message;
  } cases[] = {
      {"no refresh token", [] { Account a = stored(kTokenNow); a.ms_refresh.clear(); return a; }(), [](FakeMicrosoft&) {},
       "Bitte melde dich neu an."},
      {"refresh token refused", stored(kTokenNow), [](FakeMicrosoft& ms) { ms.accepted_refresh = "another"; },
       R"(Anmeldung abgelaufen, bitte neu anmelden (Microsoft-Token abgelehnt: {"error":"invalid_grant"}))"},
      {"chain fails at the profile", stored(kTokenNow), [](FakeMicrosoft& ms) { ms.profile = FakeReply::status_only(404); },
       "Dieses Konto besitzt kein Minecraft: Java Edition."},
  };
  for (auto& c : cases) {
    FakeMicrosoft ms;
    ms.client_id = ms_.client_id;
    c.arrange(ms);
    Account account = c.account;
    auto refreshed = refresh_account(account);
    ASSERT_FALSE(refreshed) << c.what;
    EXPECT_EQ(refreshed.error(), c.message) << c.what;
    EXPECT_EQ(account, c.account) << c.what;
  }
}

// Each service that cannot be reached names itself; the ones before it answer.
TEST(TokenChainOffline, AnUnreachableServiceSaysWhichOne) {
  test::TempHome home;
  struct Case {
    std::vector<std::string> reachable;
    std::string message;
  } cases[] = {
      {{"user.auth.xboxlive.com"}, "Microsoft nicht erreichbar: error trying to connect"},
      {{"login.microsoftonline.com"}, "Xbox Live nicht erreichbar: error trying to connect"},
      {{"login.microsoftonline.com", "user.auth.xboxlive.com"}, "Xbox Live nicht erreichbar: error trying to connect"},
      {{"login.microsoftonline.com", "user.auth.xboxlive.com", "xsts.auth.xboxlive.com"},
       "Minecraft-Server nicht erreichbar: error trying to connect"},
  };
  for (const auto& c : cases) {
    FakeMicrosoft ms(c.reachable);
    set_ms_client_id_for_tests(ms.client_id);
    Account account{"u", "n", "", "ms-refresh-old", "t", 0, std::nullopt};
    auto refreshed = refresh_account(account);
    ASSERT_FALSE(refreshed);
    const std::string expected = c.reachable.front() == "user.auth.xboxlive.com"
                                     ? "Anmeldung abgelaufen, bitte neu anmelden (" + c.message + ")"
                                     : c.message;
    EXPECT_EQ(refreshed.error(), expected);
  }
  set_ms_client_id_for_tests(std::nullopt);
}

}  // namespace
}  // namespace kav::accounts
