// The cape status command against a fake cape service.
#include "capes/status.h"

#include <gtest/gtest.h>

#include "capes/identity.h"
#include "core/encoding.h"
#include "fakes/cape_world.h"
#include "fakes/fake_server.h"
#include "testkit.h"

namespace kav::capes {
namespace {

using test::cape_base;
using test::FakeReply;
using test::FakeRequest;
using test::session_key;
using test::session_token;

// The hash the fake capes list reports for the session account; the failure test shows that a
// variant in upper case, or one character shorter, is answered as no hash at all.
const std::string kHash = "0123456789ab";

// Each test gets its own temporary home, fake server and scoped proof label, all of which live
// only as long as the fixture.
class CapeStatusCommand : public ::testing::Test {
 protected:
  // Runs the command through the shared-state call helper; a missing reply fails the test but
  // still returns an empty object, so later expectations report mismatches instead of
  // dereferencing nothing.
  OrderedJson status() {
    auto reply = test::call_in_shared_state("cape_status");
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : OrderedJson();
  }
  // Builds a session file with the server base and one account under session_key, and records that
  // entry's own expiry so tests can check the fallback when the server gives none.
  Json session_file() {
    Json entry = test::session_entry("Sess", session_token);
    expires_ = entry["expires"].get<std::int64_t>();
    return Json{{"server", cape_base}, {"accounts", {{session_key, entry}}}};
  }
  // Registers a good reply for every endpoint the command may call; the review object is sent with
  // keys b then a, and the gathered answer shows it as a then b.
  void serve_everything() {
    server_.get(cape_base + "/api/session", FakeReply::json(Json{{"expires", 42}}));
    server_.get(cape_base + "/api/mine",
                FakeReply::json(Json{{"state", "online"}, {"reason", "fine"}, {"reviews", {{{"b", 1}, {"a", 2}}}}}));
    server_.get(cape_base + "/api/market/mine", FakeReply::json(Json{{"items", {{{"id", "0123456789"}}}}}));
    server_.get(cape_base + "/api/capes", FakeReply::json(Json{{session_key, kHash}}));
    // The picture path is the session key, a dash, the hash and a png suffix.
    server_.get(cape_base + "/capes/" + session_key + "-" + kHash + ".png", FakeReply::bytes("\x89PNG worn"));
  }

  test::TempHome home_;
  test::FakeServer server_;
  ScopedProofLabel label_{"kavelnor-test-label"};
  std::int64_t expires_ = 0;
};

// With no stored identity the answer keeps every starting value and no request is made, even
// though every endpoint would answer.
TEST_F(CapeStatusCommand, WithoutIdentityAnswersTheStartingValues) {
  serve_everything();
  EXPECT_EQ(to_text(status()),
            R"({"signed_in":false,"expired":false,"name":"","uuid":"","expires":0,"state":"none","reason":"",)"
            R"("hash":null,"image":null,"reviews":[],"submissions":[]})");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CapeStatusCommand, GathersEverythingForASessionIdentity) {
  test::write_cape_session(session_file());
  serve_everything();
  EXPECT_EQ(to_text(status()),
            R"({"signed_in":true,"expired":false,"name":"Sess","uuid":")" + session_key +
                R"(","expires":42,"state":"online","reason":"fine","hash":")" + kHash + R"(","image":")" +
                core::png_data_url("\x89PNG worn") +
                R"(","reviews":[{"a":2,"b":1}],"submissions":[{"id":"0123456789"}]})");
  // Only the public capes list and the picture fetch go out without an authorization header; every
  // other request carries one.
  for (const auto& request : server_.requests()) {
    const bool proven = request.path != "/api/capes" && !request.path.starts_with("/capes/");
    EXPECT_EQ(request.header("authorization").has_value(), proven) << request.path;
  }
}

// Registering the session endpoint again replaces the earlier good reply; the 401 keeps name, uuid
// and the file's expiry but marks the answer expired and not signed in, and the count of one shows
// nothing is asked after the session check.
TEST_F(CapeStatusCommand, AnExpiredSessionStopsAfterOneRequest) {
  test::write_cape_session(session_file());
  serve_everything();
  server_.get(cape_base + "/api/session", FakeReply::json(Json{{"error", "expired"}}, 401));
  const OrderedJson answer = status();
  EXPECT_EQ(answer["signed_in"], false);
  EXPECT_EQ(answer["expired"], true);
  EXPECT_EQ(answer["name"], "Sess");
  EXPECT_EQ(answer["uuid"], session_key);
  EXPECT_EQ(answer["expires"], expires_);
  EXPECT_EQ(answer["state"], "none");
  EXPECT_EQ(server_.request_count(), 1u);
}

// A 500 on the session check does not sign out: signed_in stays true and expires falls back to the
// token's own value; a market 503 gives an empty list, and a picture 404 keeps the hash but leaves
// image null.
TEST_F(CapeStatusCommand, FailuresKeepTheirNeutralValues) {
  test::write_cape_session(session_file());
  server_.get(cape_base + "/api/session", FakeReply::status_only(500));
  server_.get(cape_base + "/api/mine", FakeReply::json(Json{{"state", "online"}}));
  server_.get(cape_base + "/api/market/mine", FakeReply::status_only(503));
  server_.get(cape_base + "/api/capes", FakeReply::json(Json{{session_key, kHash}}));
  server_.get(cape_base + "/capes/*", FakeReply::status_only(404));
  OrderedJson answer = status();
  EXPECT_EQ(answer["signed_in"], true);
  EXPECT_EQ(answer["expires"], expires_);   // the token's own expiry
  EXPECT_EQ(answer["reviews"], nullptr);    // answered without reviews
  EXPECT_EQ(answer["submissions"], OrderedJson::array());
  EXPECT_EQ(answer["hash"], kHash);         // picture missing: hash stays
  EXPECT_EQ(answer["image"], nullptr);

  // Here the mine endpoint fails with 502, which yields an empty reviews array, unlike the null
  // from a reply that merely lacks reviews; each malformed hash is dropped together with its
  // picture.
  for (const std::string& hash : {std::string("0123456789AB"), std::string("0123456789a")}) {
    server_.get(cape_base + "/api/capes", FakeReply::json(Json{{session_key, hash}}));
    server_.get(cape_base + "/api/mine", FakeReply::status_only(502));
    answer = status();
    EXPECT_EQ(answer["hash"], nullptr) << hash;
    EXPECT_EQ(answer["image"], nullptr);
    EXPECT_EQ(answer["reviews"], OrderedJson::array());
  }
}

TEST_F(CapeStatusCommand, RepliesNestedMillionsDeepAreNoJson) {
  // Within the reply bound, yet a tree that deep would be copied and written for the page level by
  // level on the stack.
  const std::size_t depth = 7 * 1024 * 1024;
  test::write_cape_session(session_file());
  serve_everything();
  server_.get(cape_base + "/api/mine",
              FakeReply::json_text(R"({"state":"online","reviews":)" + std::string(depth, '[') + std::string(depth, ']') + "}"));
  // Builds 2.5 million nested objects, each opened by an "a" key and closed by one brace, so the
  // market reply is an object chain as deep as the array nesting above.
  std::string objects;
  for (std::size_t i = 0; i < 2'500'000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(2'500'000, '}');
  server_.get(cape_base + "/api/market/mine", FakeReply::json_text(R"({"items":)" + objects + "}"));
  // Both over-deep replies count as failures, so state falls back to none and both lists are null,
  // while the separate capes list still supplies the hash.
  const OrderedJson answer = status();
  EXPECT_EQ(answer["signed_in"], true);
  EXPECT_EQ(answer["state"], "none");
  EXPECT_EQ(answer["reviews"], nullptr);
  EXPECT_EQ(answer["submissions"], nullptr);
  EXPECT_EQ(answer["hash"], kHash);
}

// A stored launcher account replaces the session file: the session endpoint is never called and
// expires stays 0; two join posts fail and mine is never requested, while the capes list, which
// needs no join, still gives the hash.
TEST_F(CapeStatusCommand, ALauncherAccountJoinsForItsOwnRequestsOnly) {
  test::store_account(session_key, "Player");
  serve_everything();
  server_.post(test::session_join_url, FakeReply::status_only(500));  // every join fails
  const OrderedJson answer = status();
  EXPECT_EQ(answer["signed_in"], true);
  EXPECT_EQ(answer["name"], "Player");
  EXPECT_EQ(answer["expires"], 0);
  EXPECT_EQ(answer["state"], "none");
  EXPECT_EQ(answer["hash"], kHash);
  EXPECT_EQ(server_.count(cape_base + "/api/session"), 0u);
  EXPECT_EQ(server_.count(test::session_join_url), 2u);
  EXPECT_EQ(server_.count(cape_base + "/api/mine"), 0u);
}

}  // namespace
}  // namespace kav::capes
