// Signed documents and the catalog command against a fake vendor server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "build_config.h"
#include "core/catalog.h"
#include "core/news.h"
#include "core/paths.h"
#include "core/signed.h"
#include "fakes/command_call.h"
#include "fakes/fake_server.h"
#include "fakes/minisign.h"
#include "testkit.h"

namespace kav::core {
namespace {

using test::FakeReply;
using test::FakeServer;

const std::string kHost = build::vendor_host;
const std::string kCatalogUrl = "https://" + kHost + "/download/versions.json";
const std::string kNewsUrl = "https://" + kHost + "/launcher/news.json";

const std::string kCatalogV1 = R"([{"mc":"1.21.11","version":"2.2.3","file":"kavelnor-2.2.3.jar","sha256":"aa","size":10}])";
const std::string kCatalogV2 = R"([{"mc":"1.21.11","version":"2.2.4","file":"kavelnor-2.2.4.jar","sha256":"bb","size":11,"java":21}])";

class SignedFetch : public ::testing::Test {
 protected:
  void SetUp() override { set_public_keys_for_tests({key.public_key()}); }
  void TearDown() override { set_public_keys_for_tests({}); }

  // Serves `document` with a signature for `name` at `url`.
  void serve(FakeServer& server, const std::string& url, const std::string& document, const std::string& name,
             unsigned long long seq, unsigned long long expires = 4102444800ULL) {
    server.get(url, FakeReply::bytes(document));
    server.get(url + ".minisig", FakeReply::text(key.sign_document(document, name, seq, expires)));
  }

  test::TempHome home;
  test::SigningKey key;
};

TEST_F(SignedFetch, AcceptsRaisesStateAndKeepsCopies) {
  FakeServer server;
  serve(server, kCatalogUrl, kCatalogV1, "versions.json", 7);
  auto got = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->bytes, kCatalogV1);
  EXPECT_FALSE(got->from_cache);
  EXPECT_EQ(test::read_text(signed_state_path()), R"({"versions.json":7})");
  EXPECT_EQ(test::read_text(cache_dir() / "versions.json"), kCatalogV1);
  EXPECT_NE(test::read_text(cache_dir() / "versions.json.minisig").find("seq=7"), std::string::npos);
}

TEST_F(SignedFetch, EqualSeqDoesNotRewriteStateAndLowerSeqFallsBackToCopy) {
  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV1, "versions.json", 5);
    ASSERT_TRUE(fetch_signed(kCatalogUrl, "versions.json").has_value());
  }
  // Written by hand with other spacing: an equal sequence number must leave it alone.
  test::write_text(signed_state_path(), R"({ "versions.json" : 5, "news.json": 3 })");
  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV2, "versions.json", 5);
    auto got = fetch_signed(kCatalogUrl, "versions.json");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->bytes, kCatalogV2);
    EXPECT_EQ(test::read_text(signed_state_path()), R"({ "versions.json" : 5, "news.json": 3 })");
  }
  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV1, "versions.json", 4);
    auto got = fetch_signed(kCatalogUrl, "versions.json");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->from_cache);
    EXPECT_EQ(got->bytes, kCatalogV2);
  }
  // Without a usable copy the online refusal is the answer.
  std::filesystem::remove(cache_dir() / "versions.json");
  FakeServer server;
  serve(server, kCatalogUrl, kCatalogV1, "versions.json", 4);
  auto got = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "versions.json ist älter als der zuletzt geprüfte Stand");
}

TEST_F(SignedFetch, NetworkDownUsesOnlyAValidCopy) {
  // No server answers: nothing cached yet.
  auto none = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Keine Verbindung zu " + kHost + " (Internet prüfen)");

  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV1, "versions.json", 2);
    ASSERT_TRUE(fetch_signed(kCatalogUrl, "versions.json").has_value());
  }
  auto cached = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_TRUE(cached.has_value()) << cached.error();
  EXPECT_TRUE(cached->from_cache);
  EXPECT_EQ(cached->bytes, kCatalogV1);

  // A copy that has expired is not used.
  test::write_text(cache_dir() / "versions.json.minisig", key.sign_document(kCatalogV1, "versions.json", 2, 1000));
  auto expired = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), "Keine Verbindung zu " + kHost + " (Internet prüfen)");
}

TEST_F(SignedFetch, UnreadableStateCountsAsEmptyAndIsReplaced) {
  for (std::string broken : {"not json", "[1,2]", R"({"versions.json":-1})", R"({"a":1} x)"}) {
    SCOPED_TRACE(broken);
    test::write_text(signed_state_path(), broken);
    FakeServer server;
    serve(server, kNewsUrl, R"({"news":[]})", "news.json", 1);
    auto got = fetch_signed(kNewsUrl, "news.json");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(test::read_text(signed_state_path()), R"({"news.json":1})");
  }
}

TEST_F(SignedFetch, OversizedOnlineSignatureFallsBackToCopy) {
  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV1, "versions.json", 1);
    ASSERT_TRUE(fetch_signed(kCatalogUrl, "versions.json").has_value());
  }
  FakeServer server;
  server.get(kCatalogUrl, FakeReply::bytes(kCatalogV2));
  server.get(kCatalogUrl + ".minisig", FakeReply::text(std::string(4097, 'x')));
  auto got = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->from_cache);
  EXPECT_EQ(got->bytes, kCatalogV1);

  std::filesystem::remove(cache_dir() / "versions.json.minisig");
  auto without_copy = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_FALSE(without_copy.has_value());
  EXPECT_EQ(without_copy.error(), "Antwort von " + kHost + " ist zu groß");
}

// The untrusted comment is not covered by the signature, so only the UTF-8 rule keeps such bytes out.
TEST_F(SignedFetch, ASignatureThatIsNotUtf8IsUnreadableOnlineAndAsACopy) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"lone continuation byte", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"truncated sequence", "\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache_dir());
    std::string signature = key.sign_document(kCatalogV1, "versions.json", 1);
    signature.insert(signature.find('\n'), " " + c.bytes);
    {
      FakeServer server;
      server.get(kCatalogUrl, FakeReply::bytes(kCatalogV1));
      server.get(kCatalogUrl + ".minisig", FakeReply::bytes(signature));
      auto got = fetch_signed(kCatalogUrl, "versions.json");
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Signatur von versions.json unlesbar");
      EXPECT_FALSE(std::filesystem::exists(cache_dir() / "versions.json"));
    }
    // The same signature as the cached copy is not used either.
    test::write_text(cache_dir() / "versions.json", kCatalogV1);
    test::write_text(cache_dir() / "versions.json.minisig", signature);
    auto offline = fetch_signed(kCatalogUrl, "versions.json");
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error(), "Keine Verbindung zu " + kHost + " (Internet prüfen)");
  }
  // Valid multi-byte text in the untrusted comment is fine.
  std::filesystem::remove_all(cache_dir());
  std::string signature = key.sign_document(kCatalogV1, "versions.json", 1);
  signature.insert(signature.find('\n'), " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  FakeServer server;
  server.get(kCatalogUrl, FakeReply::bytes(kCatalogV1));
  server.get(kCatalogUrl + ".minisig", FakeReply::bytes(signature));
  auto got = fetch_signed(kCatalogUrl, "versions.json");
  EXPECT_TRUE(got.has_value()) << got.error();
}

// Reading and raising signiert.json must never interleave, so whole fetches take turns: each
// document request is followed by its own signature request before the next fetch begins.
TEST_F(SignedFetch, FetchesFromManyThreadsRunOneAfterTheOther) {
  FakeServer server;
  std::atomic<int> in_flight{0};
  std::atomic<int> overlapped{0};
  auto slow = [&](std::string body) {
    return [&, body](const test::FakeRequest&) {
      if (++in_flight > 1) ++overlapped;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --in_flight;
      return FakeReply::bytes(body);
    };
  };
  const std::string news = R"({"news":[{"title":"a"}]})";
  server.get(kCatalogUrl, slow(kCatalogV1));
  server.get(kCatalogUrl + ".minisig", slow(key.sign_document(kCatalogV1, "versions.json", 3)));
  server.get(kNewsUrl, slow(news));
  server.get(kNewsUrl + ".minisig", slow(key.sign_document(news, "news.json", 4)));
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&, i] {
      auto got = i % 2 ? fetch_signed(kNewsUrl, "news.json") : fetch_signed(kCatalogUrl, "versions.json");
      if (!got) ++failed;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(overlapped, 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 12u);
  for (std::size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_EQ(requests[i + 1].url(), requests[i].url() + ".minisig") << i;
  }
  EXPECT_EQ(test::read_text(signed_state_path()), R"({"news.json":4,"versions.json":3})");
}

TEST_F(SignedFetch, NoBuiltInKeyFailsClosed) {
  set_public_keys_for_tests({});
  FakeServer server;
  serve(server, kCatalogUrl, kCatalogV1, "versions.json", 1);
  auto got = fetch_signed(kCatalogUrl, "versions.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Im Launcher ist kein Signaturschlüssel hinterlegt");
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "versions.json"));
}

TEST_F(SignedFetch, CatalogCommandReply) {
  FakeServer server;
  serve(server, kCatalogUrl, kCatalogV2, "versions.json", 1);
  Json many = {{"news", Json::array()}};
  for (int i = 0; i < 25; ++i) many["news"].push_back({{"title", "N" + std::to_string(i)}, {"date", "2026-12-01"}});
  serve(server, kNewsUrl, many.dump(), "news.json", 1);

  // Through the command table, as the page asks.
  auto reply = test::call_command("get_catalog", Json::object());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(to_text((*reply)["releases"]),
            R"([{"mc":"1.21.11","version":"2.2.4","file":"kavelnor-2.2.4.jar","sha256":"bb","size":11,"java":21}])");
  ASSERT_EQ((*reply)["news"].size(), 20u);
  EXPECT_EQ((*reply)["news"][19]["title"], "N19");
  EXPECT_TRUE((*reply)["launcher"].is_null());
  EXPECT_EQ((*reply)["offline"], false);
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"releases", "news", "launcher", "offline"}));
}

TEST_F(SignedFetch, CatalogCommandOfflineFollowsTheCatalogOnly) {
  {
    FakeServer server;
    serve(server, kCatalogUrl, kCatalogV1, "versions.json", 1);
    serve(server, kNewsUrl, R"({"news":[{"title":"Fresh"}]})", "news.json", 1);
    auto online = get_catalog();
    ASSERT_TRUE(online.has_value()) << online.error();
    EXPECT_EQ((*online)["offline"], false);
  }
  // Network down: both from the copies; offline is true, the cached news are used like fresh ones.
  auto offline = get_catalog();
  ASSERT_TRUE(offline.has_value()) << offline.error();
  EXPECT_EQ((*offline)["offline"], true);
  EXPECT_EQ((*offline)["news"][0]["title"], "Fresh");

  // Catalog online, news failing without a copy: built-in news, offline false.
  std::filesystem::remove(cache_dir() / "news.json");
  FakeServer server;
  serve(server, kCatalogUrl, kCatalogV1, "versions.json", 1);
  auto builtin = get_catalog();
  ASSERT_TRUE(builtin.has_value()) << builtin.error();
  EXPECT_EQ((*builtin)["offline"], false);
  EXPECT_EQ((*builtin)["news"].size(), 6u);
  EXPECT_EQ((*builtin)["launcher"]["version"], "2.2.0");
}

TEST_F(SignedFetch, CatalogFailures) {
  FakeServer server;
  serve(server, kCatalogUrl, R"({"mc":"1.21.11"})", "versions.json", 1);
  auto unreadable = get_catalog();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().starts_with("versions.json unlesbar: ")) << unreadable.error();
  EXPECT_EQ(server.count(kNewsUrl), 0u);

  // The verified copy of an unreadable catalog fails the same way offline.
  server.get(kCatalogUrl, FakeReply::status_only(404));
  auto offline = load_catalog();
  ASSERT_FALSE(offline.has_value());
  EXPECT_TRUE(offline.error().starts_with("versions.json unlesbar: ")) << offline.error();
}

}  // namespace
}  // namespace kav::core
