// The cape service client and the identity proofs against a fake cape service and a fake
// Mojang session server.
#include "capes/service.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>

#include "accounts/store.h"
#include "accounts/token.h"
#include "capes/identity.h"
#include "core/encoding.h"
#include "fakes/cape_world.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "fakes/raw_server.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "testkit.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;
using test::cape_base;
using test::FakeReply;
using test::FakeRequest;
using test::session_join_url;
using test::session_key;
using test::session_token;

const std::string kLabel = "kavelnor-test-label";  // 19 bytes

class CapeService : public ::testing::Test {
 protected:
  std::expected<Json, std::string> get_capes(const QueryPairs& pairs = {}) {
    return cape_request(std::nullopt, Method::Get, "/api/capes", pairs, nullptr);
  }
  const FakeRequest& last_request() {
    requests_ = server_.requests();
    return requests_.back();
  }

  test::TempHome home_;
  test::FakeServer server_;
  ScopedProofLabel label_{kLabel};
  std::vector<FakeRequest> requests_;
};

TEST_F(CapeService, EveryRefusalIsWordedByStatusAndCode) {
  struct Case {
    int status;
    std::string body, message;
  };
  const std::string login = "Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.";
  const std::string mojang = "Mojang hat deine Anmeldung nicht bestätigt. Versuch es gleich nochmal.";
  const std::string review = "Schon {n} Bilder warten auf Freigabe. Warte, bis eins geprüft ist.";
  const auto review_with = [&](const std::string& n) { return review.substr(0, 6) + n + review.substr(9); };
  const std::vector<Case> cases = {
      {400, R"({"error":"bad_title"})", "Der Name muss 2 bis 32 Zeichen lang sein."},
      {400, R"({"error":"bad_style"})", "Diese Vorlage kennt der Server nicht."},
      {400, R"({"error":"bad_color"})", "Diese Vorlage kennt der Server nicht."},
      {400, R"({"error":"bad_text"})", "Dieser Schriftzug ist nicht erlaubt."},
      {400, R"({"error":"BAD_TEXT"})", "Umhang-Server antwortet mit 400"},
      {400, "", "Umhang-Server antwortet mit 400"},
      {401, R"({"error":"whatever"})", login},
      {401, "not json", login},
      {403, R"({"error":"replay"})", mojang},
      {403, R"({"error":"not_verified"})", mojang},
      {403, R"({"error":"blocked"})", "Du darfst keine Umhänge mehr hochladen."},
      {403, R"({"error":"rejected"})", "Dieses Bild wurde abgelehnt und kann nicht wieder hochgeladen werden."},
      {403, R"({"error":"market_rejected"})", "Dieses Bild wurde für den Marktplatz schon abgelehnt."},
      {403, R"({"error":"other"})", "Umhang-Server antwortet mit 403"},
      {403, R"(["replay"])", "Umhang-Server antwortet mit 403"},
      {404, R"({"error":"exists"})", "Gibt es nicht mehr."},
      {409, R"({"error":"exists"})", "Dieses Bild ist schon im Marktplatz eingereicht."},
      {409, R"({"error":5})", "Umhang-Server antwortet mit 409"},
      {410, "", "Dieser Umhang ist nicht mehr im Marktplatz."},
      {413, "", "Das Bild ist zu groß oder kein gültiges Bild."},
      {415, R"({"error":"x"})", "Das Bild ist zu groß oder kein gültiges Bild."},
      {429, R"({"error":"pending_limit"})", "Du hast schon 3 Umhänge in der Prüfung für den Marktplatz."},
      {429, R"({"error":"review_limit","max":7})", review_with("7")},
      {429, R"({"error":"review_limit"})", review_with("5")},
      {429, R"({"error":"review_limit","max":-1})", review_with("5")},
      {429, R"({"error":"review_limit","max":2.5})", review_with("5")},
      {429, R"({"error":"review_limit","max":"7"})", review_with("5")},
      {429, R"({"error":"slow_down"})", "Zu viele Änderungen. Versuch es gleich nochmal."},
      {429, "", "Zu viele Änderungen. Versuch es gleich nochmal."},
      {503, R"({"error":"mojang_unreachable"})", "Mojang ist gerade nicht erreichbar. Versuch es gleich nochmal."},
      {503, R"({"error":"down"})", "Umhang-Server antwortet mit 503"},
      {500, R"({"error":"exists"})", "Umhang-Server antwortet mit 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server_.get(cape_base + "/api/capes", FakeReply::json_text(c.body, c.status));
    auto reply = get_capes();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), c.message);
  }
}

TEST_F(CapeService, GoodRepliesThatAreNoJsonOrTooLargeAreNull) {
  struct Case {
    std::string what, body;
    Json value;
  };
  const std::vector<Case> cases = {
      {"json", R"({"a": [1, 2]})", Json{{"a", {1, 2}}}},
      {"empty", "", nullptr},
      {"not json", "<html>", nullptr},
      {"trailing", "{} x", nullptr},
      {"over 16 MiB", "\"" + std::string(16 * 1024 * 1024 - 1, 'a') + "\"", nullptr},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), Json::parse(std::string(128, '[') + std::string(128, ']'))},
      {"129 levels", std::string(129, '[') + std::string(129, ']'), nullptr},
      {"brackets in a text", R"({"a":")" + std::string(200, '[') + R"("})", Json{{"a", std::string(200, '[')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.get(cape_base + "/api/capes", FakeReply::json_text(c.body));
    auto reply = get_capes();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, c.value);
  }
}

TEST_F(CapeService, RequestsCarryTheirPairsHeadersAndBody) {
  server_.on("POST", cape_base + "/api/cape", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
  server_.get(cape_base + "/api/capes", FakeReply::json(Json::object()));

  ASSERT_TRUE(get_capes());
  EXPECT_EQ(last_request().query, "");

  ASSERT_TRUE(cape_request(std::nullopt, Method::Post, "/api/cape", {{"title", " a b&c "}, {"x", "ü"}}, nullptr));
  const FakeRequest& empty = last_request();
  EXPECT_EQ(empty.query, "title=+a+b%26c+&x=%C3%BC");
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_FALSE(empty.header("content-type").has_value());
  EXPECT_FALSE(empty.header("authorization").has_value());

  ASSERT_TRUE(cape_request(std::string_view("\x89PNG bytes"), Method::Post, "/api/cape", {}, nullptr));
  const FakeRequest& picture = last_request();
  EXPECT_EQ(picture.header("content-type"), "image/png");
  EXPECT_EQ(picture.body, "\x89PNG bytes");
}

TEST_F(CapeService, NoReplyMeansTheServiceIsUnreachable) {
  test::unroute_hosts(&server_);
  auto reply = get_capes();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Umhang-Server nicht erreichbar");
  auto picture = cape_fetch_png("/api/template", {});
  ASSERT_FALSE(picture.has_value());
  EXPECT_EQ(picture.error(), "Umhang-Server nicht erreichbar");
}

// Pictures of up to 3 MiB pass, whether their length is announced or only streamed.
TEST_F(CapeService, PictureLimitHoldsForAnnouncedAndStreamedBodies) {
  struct Case {
    std::size_t size;
    bool announce;
    bool passes;
  };
  const std::size_t limit = 3 * 1024 * 1024;
  for (const Case c : {Case{limit, true, true}, Case{limit + 1, true, false}, Case{limit, false, true},
                       Case{limit + 1, false, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.announce ? " announced" : " streamed"));
    const std::string body = "\x89PNG" + std::string(c.size - 4, 'p');
    test::RawServer raw({build::vendor_host}, [&](test::RawConnection& connection) {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n";
      if (c.announce) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      connection.send(head + "\r\n");
      for (std::size_t at = 0; at < body.size(); at += 65'536) connection.send(std::string_view(body).substr(at, 65'536));
    });
    auto picture = cape_fetch_png("/api/template", {{"stil", "Kavelnor"}});
    if (c.passes) {
      ASSERT_TRUE(picture.has_value()) << picture.error();
      EXPECT_EQ(*picture, core::png_data_url(body));
    } else {
      ASSERT_FALSE(picture.has_value());
      EXPECT_EQ(picture.error(), "Ungültiges Bild vom Server");
    }
  }
}

TEST_F(CapeService, PictureRepliesAreCheckedAndRefusalsWorded) {
  server_.get(cape_base + "/api/template", FakeReply::bytes("GIF89a and more"));
  auto gif = cape_fetch_png("/api/template", {});
  ASSERT_FALSE(gif.has_value());
  EXPECT_EQ(gif.error(), "Ungültiges Bild vom Server");

  server_.get(cape_base + "/api/template", FakeReply::json_text("{\"error\":\"exists\",\"x\":\"\xff\xfe\"}", 409));
  auto refused = cape_fetch_png("/api/template", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Dieses Bild ist schon im Marktplatz eingereicht.");
}

TEST_F(CapeService, IdentityPrefersTheStoredAccountOverTheSessionFile) {
  test::write_cape_session(Json{{"server", cape_base}, {"accounts", {{session_key, test::session_entry("Sess", session_token)}}}});
  test::store_account("ABCDEF01-2345-6789-ABCD-EF0123456789", "Player");
  EXPECT_EQ(cape_identity(), (CapeProof{"abcdef0123456789abcdef0123456789", "Player", NeedJoin{}, 0}));

  // A first account without a valid uuid hands over to the session file, whatever follows it.
  accounts::Account bad{"not-a-uuid", "Bad", "", "", "t", 0, std::nullopt};
  accounts::Account good{"abcdef0123456789abcdef0123456789", "Good", "", "", "t", 0, std::nullopt};
  ASSERT_TRUE(accounts::save_accounts({bad, good}));
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->key, session_key);
  EXPECT_EQ(identity->auth, (std::variant<NeedJoin, SessionToken>(SessionToken{session_token})));
}

TEST_F(CapeService, SessionFileEntriesMustBeUsable) {
  platform::ScopedClock clock([] { return std::uint64_t{1'800'000'000'000}; });
  const std::int64_t now = 1'800'000'000'000;
  struct Case {
    std::string what;
    Json file;
    std::optional<std::string> token;  // the chosen entry's token, or no identity
  };
  const auto entry = [&](const std::string& name, const std::string& token, std::int64_t expires, std::int64_t updated) {
    return Json{{"name", name}, {"token", token}, {"expires", expires}, {"updated", updated}};
  };
  const auto one = [&](Json e, std::string server = cape_base, std::string key = session_key) {
    return Json{{"server", server}, {"accounts", {{key, e}}}};
  };
  const std::string t20(20, 't'), t200(200, 't');
  const std::vector<Case> cases = {
      {"plain", one(entry("Sess", t20, now + 1, 0)), t20},
      {"token of 200", one(entry("Sess", t200, now + 1, 0)), t200},
      {"server with slashes", one(entry("Sess", t20, now + 1, 0), cape_base + "///"), t20},
      {"server in capitals", one(entry("Sess", t20, now + 1, 0), "HTTPS://" + cape_base.substr(8)), {}},
      {"server with path", one(entry("Sess", t20, now + 1, 0), cape_base + "/api"), {}},
      {"expires now", one(entry("Sess", t20, now, 0)), {}},
      {"token of 19", one(entry("Sess", std::string(19, 't'), now + 1, 0)), {}},
      {"token of 201", one(entry("Sess", std::string(201, 't'), now + 1, 0)), {}},
      {"token with dot", one(entry("Sess", t20 + ".", now + 1, 0)), {}},
      {"token with =", one(entry("Sess", t20 + "=", now + 1, 0)), {}},
      {"name of 17", one(entry(std::string(17, 'n'), t20, now + 1, 0)), {}},
      {"name with -", one(entry("a-b", t20, now + 1, 0)), {}},
      {"key in capitals", one(entry("Sess", t20, now + 1, 0), cape_base, "0123456789ABCDEF0123456789abcdef"), {}},
      {"no server", Json{{"accounts", Json::object()}}, {}},
      {"entry without token", one(Json{{"name", "Sess"}, {"expires", now + 1}}), {}},
      {"not an object", Json::array(), {}},
      {"last beats updated",
       Json{{"server", cape_base},
            {"last", session_key},
            {"accounts",
             {{session_key, entry("Last", "last_token_0123456789", now + 1, 1)},
              {"ffffffffffffffffffffffffffffffff", entry("Newer", "newer_token_0123456789", now + 1, 99)}}}},
       "last_token_0123456789"},
      {"unusable last loses to the newest",
       Json{{"server", cape_base},
            {"last", session_key},
            {"accounts",
             {{session_key, entry("Last", "last_token_0123456789", now, 1)},
              {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", entry("Older", "older_token_0123456789", now + 1, 5)},
              {"ffffffffffffffffffffffffffffffff", entry("Newer", "newer_token_0123456789", now + 1, 9)}}}},
       "newer_token_0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_cape_session(c.file);
    const auto identity = cape_identity();
    if (!c.token) {
      EXPECT_FALSE(identity.has_value());
      continue;
    }
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(std::get<SessionToken>(identity->auth).token, *c.token);
  }
  fs::remove(platform::user_profile_dir() / ".kavelnor" / "cape-session.json");
  auto none = require_cape_identity();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Melde dich im Launcher mit deinem Microsoft-Konto an, dann kannst du hier Umhänge anziehen.");
}

TEST_F(CapeService, SessionFileLivesInUserProfileElseHome) {
  const fs::path elsewhere = home_.root() / "other-home";
  test::ScopedEnv profile("USERPROFILE", kav::platform::path_text(home_.root() / "profile"));
  EXPECT_EQ(cape_session_path(), home_.root() / "profile" / ".kavelnor" / "cape-session.json");
  test::unset_env("USERPROFILE");
  test::ScopedEnv home("HOME", kav::platform::path_text(elsewhere));
  EXPECT_EQ(cape_session_path(), elsewhere / ".kavelnor" / "cape-session.json");
  test::unset_env("HOME");
  EXPECT_FALSE(cape_session_path().has_value());
}

TEST_F(CapeService, ABearerTokenGoesToTheCapeServiceAndNowhereElse) {
  test::write_cape_session(Json{{"server", cape_base}, {"accounts", {{session_key, test::session_entry("Sess", session_token)}}}});
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());
  server_.get(cape_base + "/api/session", FakeReply::json(Json{{"ok", true}}));
  ASSERT_TRUE(cape_request(std::nullopt, Method::Get, "/api/session", {}, &*identity));
  EXPECT_EQ(last_request().header("authorization"), "Bearer " + session_token);
  EXPECT_EQ(last_request().query, "");

  // A redirect, even to the same host, is the answer: the token is not sent a second time.
  test::FakeServer elsewhere({"api.modrinth.com"});
  elsewhere.get("https://api.modrinth.com/collect", FakeReply::json(Json{{"moved", true}}));
  for (const std::string& target : {std::string("https://api.modrinth.com/collect"), cape_base + "/api/other"}) {
    for (int status : {302, 307, 308}) {
      SCOPED_TRACE(target + " " + std::to_string(status));
      const auto before = server_.request_count();
      server_.get(cape_base + "/api/session", FakeReply::redirect(target, status));
      auto moved = cape_request(std::nullopt, Method::Get, "/api/session", {}, &*identity);
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error(), "Umhang-Server antwortet mit " + std::to_string(status));
      EXPECT_EQ(server_.request_count(), before + 1);
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(CapeService, ARequestProvenByAJoinFollowsNoRedirect) {
  test::store_account("abcdef0123456789abcdef0123456789", "Player", "fresh-mc-token");
  server_.post(session_join_url, FakeReply::status_only(204));
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());
  test::FakeServer elsewhere({"api.modrinth.com"});
  elsewhere.on("POST", "https://api.modrinth.com/*", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server_.on("POST", cape_base + "/api/cape",
               [&](const FakeRequest&) { return FakeReply::redirect("https://api.modrinth.com/cape", status); });
    auto reply = cape_request(std::string("\x89PNG picture"), Method::Post, "/api/cape", {{"art", "bild"}}, &*identity);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Umhang-Server antwortet mit " + std::to_string(status));
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

std::string server_id_of(const std::string& nonce) {
  return test::hex_digest(EVP_sha256(), kLabel + nonce).substr(0, 40);
}

TEST_F(CapeService, AJoinProvesTheAccountBeforeEachRequest) {
  test::store_account("ABCDEF01-2345-6789-ABCD-EF0123456789", "Player", "fresh-mc-token");
  server_.post(session_join_url, FakeReply::status_only(204));
  server_.on("POST", cape_base + "/api/cape", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(cape_request(std::nullopt, Method::Post, "/api/cape", {{"art", "bild"}}, &*identity));
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> nonces;
  for (int round = 0; round < 2; ++round) {
    const FakeRequest& join = requests[2 * round];
    const FakeRequest& cape = requests[2 * round + 1];
    ASSERT_EQ(join.url(), session_join_url);
    EXPECT_EQ(join.header("content-type"), "application/json");
    const Json body = Json::parse(join.body);
    const std::string nonce = *cape.param("nonce");
    EXPECT_EQ(join.body, R"({"accessToken":"fresh-mc-token","selectedProfile":"abcdef0123456789abcdef0123456789",)"
                         R"("serverId":")" + server_id_of(nonce) + "\"}");
    EXPECT_EQ(cape.query, "art=bild&name=Player&serverId=" + server_id_of(nonce) + "&nonce=" + nonce);
    EXPECT_TRUE(is_lower_hex(nonce, 32));
    EXPECT_FALSE(cape.header("authorization").has_value());
    nonces.push_back(nonce);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(CapeService, JoinFailuresEndTheRequestBeforeTheCapeService) {
  test::store_account("abcdef0123456789abcdef0123456789", "Player");
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());
  struct Case {
    FakeReply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FakeReply::status_only(401), "Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an."},
      {FakeReply::status_only(403), "Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an."},
      {FakeReply::status_only(500), "Mojang antwortet mit 500"},
      // The join's body holds the access token: a redirect is its answer, never followed.
      {FakeReply::redirect("https://api.modrinth.com/collect", 307), "Mojang antwortet mit 307"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server_.post(session_join_url, c.reply);
    auto reply = cape_request(std::nullopt, Method::Post, "/api/cape", {}, &*identity);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), c.message);
  }
  for (const auto& request : server_.requests()) EXPECT_EQ(request.url(), session_join_url);

  test::unroute_hosts(&server_);
  auto offline = cape_request(std::nullopt, Method::Post, "/api/cape", {}, &*identity);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error(), "Mojang ist gerade nicht erreichbar. Versuch es gleich nochmal.");
}

TEST_F(CapeService, AJoinPassesTheRefreshFailureOnAndNeedsAnAccount) {
  // A token that ran out and no way to renew it: the refresh's own message ends the request.
  accounts::Account stale{"abcdef0123456789abcdef0123456789", "Player", "", "", "old", 1, std::nullopt};
  ASSERT_TRUE(accounts::save_accounts({stale}));
  accounts::Account copy = stale;
  auto expected = accounts::refresh_account(copy);
  ASSERT_FALSE(expected.has_value());
  const auto identity = cape_identity();
  ASSERT_TRUE(identity.has_value());
  auto reply = cape_request(std::nullopt, Method::Post, "/api/cape", {}, &*identity);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), expected.error());

  ASSERT_TRUE(accounts::save_accounts({}));
  auto signed_out = cape_request(std::nullopt, Method::Post, "/api/cape", {}, &*identity);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error(),
            "Melde dich im Launcher mit deinem Microsoft-Konto an, dann kannst du hier Umhänge anziehen.");
  EXPECT_EQ(server_.count(session_join_url), 0u);
  EXPECT_EQ(server_.count(cape_base + "/api/cape"), 0u);
}

TEST(CapeProofLabel, ServerIdIsTheHeadOfTheLabelledDigest) {
  ScopedProofLabel label(kLabel);
  const std::string nonce = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(join_server_id(nonce), server_id_of(nonce));
  ScopedProofLabel other("another-label-19byt");
  EXPECT_NE(join_server_id(nonce), server_id_of(nonce));
  const std::string a = auth_nonce(), b = auth_nonce();
  EXPECT_TRUE(is_lower_hex(a, 32));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kav::capes
