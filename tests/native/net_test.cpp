/*
 * Checks the HTTP helpers in core/net: url_host and status_text, the headers and HTTP version
 * sent, POST bodies, connection reuse, body size limits, redirects, the https-only rule,
 * certificate refusal, mapping of failures to German messages, and JSON reading with an on-disk
 * cache. FakeServer answers by URL route and records each request. RawServer scripts one TLS
 * connection byte by byte for the cases a routed fake cannot produce. ScopedNetTimings shortens
 * the time-outs for the tests that wait on a stalled peer.
 */
#include "core/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/strict_json.h"
#include "fakes/fake_modrinth.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "fakes/raw_server.h"
#include "fakes/test_ca.h"
#include "testkit.h"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::FakeServer;
using test::http_head;
using test::modrinth_origin;
using test::RawConnection;
using test::RawServer;

// Uses the steady clock, so a change of the wall clock during a test cannot break the timing
// bounds below.
std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The host kept for messages includes a port and user info, and text without a scheme is returned
// whole. In the last case, only the text before the second "://" is taken.
TEST(UrlHost, TakesTheAuthorityAsMessagesShowIt) {
  struct Case {
    std::string url;
    std::string host;
  } cases[] = {
      {"https://api.modrinth.com/v2/project/x", "api.modrinth.com"},
      {"https://example.com:8443/a", "example.com:8443"},
      {"https://user@example.com/a", "user@example.com"},
      {"https://example.com", "example.com"},
      {"no scheme at all/x", "no scheme at all/x"},
      {"https://a.example://b.example/c", "a.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::url_host(c.url), c.host) << c.url;
}

// A code without a standard name still gets its number, followed by a fixed placeholder instead of
// a phrase.
TEST(StatusText, NamesTheStandardReasonPhrase) {
  EXPECT_EQ(core::status_text(404), "404 Not Found");
  EXPECT_EQ(core::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(core::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(core::status_text(299), "299 <unknown status code>");
}

// The user agent is the product name and version followed by build::vendor_host in parentheses. No
// accept-encoding is sent, so bodies arrive uncompressed, and no cookie is sent.
TEST(HttpClient, SendsTheProductHeadersAndNothingElse) {
  FakeServer server;
  server.get(modrinth_origin + "/v2/x", FakeReply::json(Json{{"a", 1}}));
  // The route is registered without the query. The request still reaches it, and the server sees q
  // as a parameter.
  auto value = core::get_json(modrinth_origin + "/v2/x?q=1");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"], 1);

  ASSERT_EQ(server.request_count(), 1u);
  const FakeRequest request = server.requests().front();
  EXPECT_EQ(request.header("user-agent"), std::string("KavelnorLauncher/2.2.0 (") + build::vendor_host + ")");
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.param("q"), "1");
  EXPECT_FALSE(request.header("accept-encoding"));
  EXPECT_FALSE(request.header("cookie"));
}

TEST(HttpClient, SpeaksHttp11) {
  std::string request_line;
  RawServer server({"api.modrinth.com"}, [&](RawConnection& c) {
    // Keeps only the request line, up to the first CRLF, so the version token can be compared
    // exactly.
    request_line = c.request().substr(0, c.request().find("\r\n"));
    c.send(http_head(200, {{"Content-Length", "2"}}) + "ok");
  });
  // The second argument is the body limit in bytes. The reply body is 2 bytes, well inside 10.
  auto bytes = core::fetch_bytes(modrinth_origin + "/v2/tag/loader?x=1", 10);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(request_line, "GET /v2/tag/loader?x=1 HTTP/1.1");
}

// An empty body still goes out as Content-Length 0, but the client adds no form content type of
// its own.
TEST(HttpClient, EmptyPostCarriesNoFormTypeAndNoExpect) {
  FakeServer server;
  server.post(modrinth_origin + "/v2/post", FakeReply::json(Json::object()));
  core::HttpRequest request;
  request.method = "POST";
  request.url = modrinth_origin + "/v2/post";
  request.body = "";
  auto response = core::http_client().send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200);

  const FakeRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_FALSE(seen.header("content-type"));
  EXPECT_FALSE(seen.header("expect"));
  EXPECT_EQ(seen.header("content-length"), "0");
}

TEST(HttpClient, PostSendsTheCallersBodyAndType) {
  FakeServer server;
  std::string big(200 * 1024, 'x');  // large enough that curl would otherwise ask for 100-continue
  // The handler echoes the body, so equality on the reply proves the 200 KiB arrived intact,
  // without an expect/100-continue exchange.
  server.post(modrinth_origin + "/v2/version_files", [](const FakeRequest& r) { return FakeReply::text(r.body); });
  core::HttpRequest request;
  request.method = "POST";
  request.url = modrinth_origin + "/v2/version_files";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = big;
  auto response = core::http_client().send(request);
  ASSERT_TRUE(response);
  // The 1 MiB read limit is above the 200 KiB echoed back, so the limit does not cut this body.
  auto body = core::read_body_limited(*response, 1 << 20);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, big);
  EXPECT_EQ(server.requests().at(0).header("content-type"), "application/json");
  EXPECT_FALSE(server.requests().at(0).header("expect"));
}

TEST(HttpClient, ReusesConnectionsBetweenRequests) {
  FakeServer server;
  server.get(modrinth_origin + "/one", FakeReply::text("1"));
  // Five requests in a row. The fake records the client port of each, so a single port proves one
  // connection was kept open and reused.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(core::fetch_bytes(modrinth_origin + "/one", 10));
  std::set<int> client_ports;
  for (const auto& request : server.requests()) client_ports.insert(request.remote_port);
  EXPECT_EQ(client_ports.size(), 1u);
}

// limit is passed to fetch_bytes and size is the body length. announced picks Content-Length
// (true) or chunked transfer (false). accepted is the expected outcome.
struct LimitCase {
  const char* name;
  std::uint64_t limit;
  std::size_t size;
  bool announced;
  bool accepted;
};

class BodyLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(BodyLimit, HoldsTheLimitAnnouncedOrCounted) {
  const LimitCase c = GetParam();
  const std::string body(c.size, 'b');
  RawServer server({"api.modrinth.com"}, [&](RawConnection& conn) {
    if (c.announced) {
      conn.send(http_head(200, {{"Content-Length", std::to_string(body.size())}}) + body);
    } else {
      // Chunked: no length until the end.
      std::string chunked = http_head(200, {{"Transfer-Encoding", "chunked"}});
      // Writes chunks of 1000 bytes, each preceded by its size in hex. For 4097 bytes that gives
      // four chunks of size "3e8" and a last one of "61" (97 bytes).
      for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
      }
      // The zero-size chunk ends the body, so an accepted chunked body is one the client counted
      // in full.
      conn.send(chunked + "0\r\n\r\n");
    }
  });
  auto bytes = core::fetch_bytes(modrinth_origin + "/sig", c.limit);
  if (c.accepted) {
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), c.size);
  } else {
    ASSERT_FALSE(bytes);
    // Announced and counted overflow give the same message, naming the host from the URL.
    EXPECT_EQ(bytes.error(), "Antwort von api.modrinth.com ist zu groß");
  }
}

// Each limit is met exactly once and missed by one byte. The signature cases use 4096 and 4097, so
// they hold only while signature_body_limit is 4096. EmptyBody sends Content-Length 0 against a
// limit of 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyLimit,
    testing::Values(LimitCase{"SignatureExactlyAtLimit", core::signature_body_limit, 4096, true, true},
                    LimitCase{"SignatureOneByteOverAnnounced", core::signature_body_limit, 4097, true, false},
                    LimitCase{"SignatureOneByteOverCounted", core::signature_body_limit, 4097, false, false},
                    LimitCase{"CountedExactlyAtLimit", 50'000, 50'000, false, true},
                    LimitCase{"CountedFarOver", 50'000, 300'000, false, false},
                    LimitCase{"EmptyBody", 10, 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyLimitAnnounced, IsRefusedBeforeAnyByteIsRead) {
  // The server announces more than the limit and then sends nothing: waiting for the body would
  // hit the request time-out.
  test::ScopedNetTimings timings({.connect_timeout = 5s, .request_timeout = 10s});
  RawServer server({"api.modrinth.com"}, [](RawConnection& c) {
    c.send(http_head(200, {{"Content-Length", std::to_string(core::json_body_limit + 1)}}));
    c.stall();
  });
  const auto start = std::chrono::steady_clock::now();
  auto value = core::get_json(modrinth_origin + "/big");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "Antwort von api.modrinth.com ist zu groß");
  // The bound is half the 10 s request time-out, so the refusal must come from the announced
  // length alone, without waiting for the body.
  EXPECT_LT(elapsed_since(start), test::scaled(5s));
}

TEST(Redirects, FollowsFiveAndRefusesTheSixth) {
  FakeServer server;
  server.get(modrinth_origin + "/r/*", [](const FakeRequest& r) {
    // substr(3) skips "/r/", so /r/5 answers with a redirect to /r/4 and so on down to /r/0, which
    // ends the chain. /r/5 thus takes five redirects and /r/6 takes six.
    const int left = std::stoi(r.path.substr(3));
    if (left == 0) return FakeReply::text("end");
    return FakeReply::redirect(modrinth_origin + "/r/" + std::to_string(left - 1));
  });
  auto five = core::fetch_bytes(modrinth_origin + "/r/5", 100);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five, "end");

  auto six = core::fetch_bytes(modrinth_origin + "/r/6", 100);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), "Fehler bei api.modrinth.com: error following redirect");
}

TEST(Redirects, ReportTheFinalUrlsHostForBodyMessages) {
  FakeServer server;
  // The 100-byte body exceeds the limit of 10, and the message must name cdn.modrinth.com, the
  // host where the body came from, not the host first asked.
  server.get(modrinth_origin + "/moved", FakeReply::redirect("https://cdn.modrinth.com/data/big"));
  server.get("https://cdn.modrinth.com/data/big", FakeReply::bytes(std::string(100, 'x')));
  auto bytes = core::fetch_bytes(modrinth_origin + "/moved", 10);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Antwort von cdn.modrinth.com ist zu groß");
}

TEST(Redirects, ToPlainHttpAreRefused) {
  FakeServer server;
  server.get(modrinth_origin + "/down", FakeReply::redirect("http://api.modrinth.com/plain"));
  server.get(modrinth_origin + "/plain", FakeReply::text("must not be reached"));
  auto bytes = core::fetch_bytes(modrinth_origin + "/down", 100);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Fehler bei api.modrinth.com: error following redirect");
  // The https /plain route staying at zero shows the http redirect was not quietly upgraded to
  // https and followed.
  EXPECT_EQ(server.count(modrinth_origin + "/plain"), 0u);
}

TEST(Requests, ThatAreNotHttpsFailWithoutTraffic) {
  FakeServer server;
  server.get(modrinth_origin + "/x", FakeReply::text("x"));
  // None of these may open a connection. The message names url_host of the input, which for "not a
  // url" is the whole text.
  for (const std::string url : {"http://api.modrinth.com/x", "ftp://api.modrinth.com/x", "not a url"}) {
    auto value = core::get_json(url);
    ASSERT_FALSE(value) << url;
    EXPECT_EQ(value.error(), "Fehler bei " + std::string(core::url_host(url)) + ": builder error");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(Requests, BadStatusNamesCodeAndReason) {
  FakeServer server;
  server.get(modrinth_origin + "/missing", FakeReply::text("nope", 404));
  server.get(modrinth_origin + "/odd", FakeReply::text("odd", 299));
  auto missing = core::get_json(modrinth_origin + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "api.modrinth.com antwortet mit 404 Not Found");
  // 299 is a success code without a standard name.
  auto odd = core::fetch_bytes(modrinth_origin + "/odd", 10);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, "odd");
}

TEST(Requests, WithoutAnyServerCannotConnect) {
  FakeServer unrelated;  // routes nothing for this host, so it goes to a closed port
  auto value = core::get_json("https://meta.fabricmc.net/v2/versions");
  ASSERT_FALSE(value);
  // A connection that cannot be made gets the hint to check the internet, not the raw transport
  // error.
  EXPECT_EQ(value.error(), "Keine Verbindung zu meta.fabricmc.net (Internet prüfen)");
}

TEST(Requests, RefuseACertificateOutsideTheEmbeddedRoots) {
  FakeServer server;
  server.get(modrinth_origin + "/x", FakeReply::text("x"));
  // First proves the route works with the fake's normal setup, so the refusal below comes from the
  // hook alone.
  ASSERT_TRUE(core::fetch_bytes(modrinth_origin + "/x", 10));
  core::NetTestHook untrusted;
  untrusted.connect_to = {"api.modrinth.com:443:127.0.0.1:" + std::to_string(server.port())};
  // This hook only maps the address to the fake server. The server's certificate must then stand
  // against the embedded roots and is refused, which is reported like a missing connection.
  core::set_net_test_hook(untrusted);
  auto bytes = core::fetch_bytes(modrinth_origin + "/x", 10);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Keine Verbindung zu api.modrinth.com (Internet prüfen)");
}

// behaviour scripts what the server does on the connection, options adjusts the server (handshake
// = false means TLS is never answered), and message is the expected error text.
struct FailureCase {
  const char* name;
  test::RawBehaviour behaviour;
  test::RawOptions options;
  std::string message;
};

std::vector<FailureCase> failure_cases() {
  const std::string no_connection = "Keine Verbindung zu api.modrinth.com (Internet prüfen)";
  // Time-outs (no handshake, no reply, a body that stalls) all report a missing connection. A
  // close before any reply and a body shorter than announced each keep the client's own error text
  // after "Fehler bei".
  return {
      {"HandshakeNeverAnswered", [](RawConnection&) {}, {.handshake = false}, no_connection},
      {"NoAnswerToTheRequest", [](RawConnection& c) { c.stall(); }, {}, no_connection},
      {"BodyStallsMidway",
       [](RawConnection& c) {
         c.send(http_head(200, {{"Content-Length", "100"}}) + "0123456789");
         c.stall();
       },
       {},
       no_connection},
      {"ClosedWithoutAReply", [](RawConnection&) {}, {}, "Fehler bei api.modrinth.com: error sending request"},
      {"BodyCutOff",
       [](RawConnection& c) { c.send(http_head(200, {{"Content-Length", "100"}}) + "0123456789"); },
       {},
       "Fehler bei api.modrinth.com: request or response body error"},
  };
}

// The parameter is an index into failure_cases(), which is rebuilt for each use, including the
// test name.
class Failures : public testing::TestWithParam<std::size_t> {};

TEST_P(Failures, MapToTheirMessages) {
  const FailureCase c = failure_cases().at(GetParam());
  // Long enough for a handshake on a loaded machine, short enough for a test.
  test::ScopedNetTimings timings({.connect_timeout = 1000ms, .request_timeout = 1500ms});
  RawServer server({"api.modrinth.com"}, c.behaviour, c.options);
  const auto start = std::chrono::steady_clock::now();
  auto bytes = core::fetch_bytes(modrinth_origin + "/file", 1000);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), c.message);
  // The 1000/1500 ms time-outs must end each stalled case well inside this bound.
  EXPECT_LT(elapsed_since(start), test::scaled(5s));
}

INSTANTIATE_TEST_SUITE_P(Cases, Failures, testing::Range<std::size_t>(0, failure_cases().size()),
                         [](const auto& info) { return std::string(failure_cases().at(info.param).name); });

TEST(ReadJson, DescribesWhatIsWrongWithItsPosition) {
  FakeServer server;
  server.get(modrinth_origin + "/empty", FakeReply::json_text(""));
  server.get(modrinth_origin + "/trailing", FakeReply::json_text("{\"a\": 1}\n x"));
  server.get(modrinth_origin + "/spaces", FakeReply::json_text("  [1, 2]  \n"));
  auto empty = core::get_json(modrinth_origin + "/empty");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Antwort von api.modrinth.com unlesbar: ")) << empty.error();
  EXPECT_NE(empty.error().find("line 1 column"), std::string::npos) << empty.error();

  auto trailing = core::get_json(modrinth_origin + "/trailing");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("line 2 column"), std::string::npos) << trailing.error();

  auto spaces = core::get_json(modrinth_origin + "/spaces");
  ASSERT_TRUE(spaces) << spaces.error();
  EXPECT_EQ(*spaces, Json::array({1, 2}));
}

// Each test gets its own temporary folder. The "cache" folder inside it does not exist at first,
// so a successful fetch must create it.
class JsonCache : public testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path cache() const { return dir.path() / "cache" / "list.json"; }
  const std::string url = "https://meta.fabricmc.net/v2/versions/loader";
};

TEST_F(JsonCache, KeepsAGoodAnswerAndServesItWhenOffline) {
  {
    FakeServer server;
    server.get(url, FakeReply::json_text("[{\"version\": \"0.16.9\"}]"));
    auto online = core::get_json_cached(url, cache());
    ASSERT_TRUE(online) << online.error();
    // The cache holds the reply text exactly as received, not a re-encoded value.
    EXPECT_EQ(test::read_text(cache()), "[{\"version\": \"0.16.9\"}]");
  }
  // The server has gone out of scope, so this answer can only come from the cached copy.
  auto offline = core::get_json_cached(url, cache());
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_EQ((*offline)[0]["version"], "0.16.9");
}

// A 503 falls back to the stored copy instead of failing.
TEST_F(JsonCache, ServesTheCopyOnABadStatus) {
  test::write_text(cache(), "{\"cached\": true}");
  FakeServer server;
  server.get(url, FakeReply::text("busy", 503));
  auto value = core::get_json_cached(url, cache());
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["cached"], true);
}

TEST_F(JsonCache, ReportsTheOnlineFailureWhenTheCopyIsUnusable) {
  {
    FakeServer server;
    server.get(url, FakeReply::text("busy", 503));
    auto missing = core::get_json_cached(url, cache());
    ASSERT_FALSE(missing);
    // With no copy, and below with an unreadable copy, the online error is reported, not a cache
    // error.
    EXPECT_EQ(missing.error(), "meta.fabricmc.net antwortet mit 503 Service Unavailable");

    test::write_text(cache(), "{broken");
    auto broken = core::get_json_cached(url, cache());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "meta.fabricmc.net antwortet mit 503 Service Unavailable");
  }
  // Once the host is no longer routed, the error becomes the connection failure, and the broken
  // copy still does not count.
  FakeServer unrelated;  // the host is not routed any more: nothing listens
  auto offline = core::get_json_cached(url, cache());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "Keine Verbindung zu meta.fabricmc.net (Internet prüfen)");
}

// An unreadable reply is an error even with a good copy, and it must not overwrite that copy.
TEST_F(JsonCache, InvalidAnswerFailsEvenWithAGoodCopy) {
  test::write_text(cache(), "{\"cached\": true}");
  FakeServer server;
  server.get(url, FakeReply::json_text("not json"));
  auto value = core::get_json_cached(url, cache());
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().starts_with("Antwort von meta.fabricmc.net unlesbar: ")) << value.error();
  EXPECT_EQ(test::read_text(cache()), "{\"cached\": true}");
}

// A file where the cache folder should be makes the write fail, and that failure is the result
// even though the download itself worked.
TEST_F(JsonCache, AWriteFailureIsTheResult) {
  test::write_text(dir.path() / "cache", "a file where the folder should be");
  FakeServer server;
  server.get(url, FakeReply::json_text("[]"));
  auto value = core::get_json_cached(url, cache());
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().starts_with("Ordner ")) << value.error();
}

}  // namespace
}  // namespace kav
