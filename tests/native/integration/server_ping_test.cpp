// The status ping against loopback servers that behave well and badly, and the SRV lookup
// through a loopback DNS server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/blocking.h"
#include "core/i18n.h"
#include "fakes/fake_dns.h"
#include "fakes/tcp_peer.h"
#include "platform/dns.h"
#include "play/ping.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace {

using kav::Json;
using kav::test::packet;
using kav::test::TcpConnection;
using kav::test::TcpPeer;
using kav::test::varint;
using Clock = std::chrono::steady_clock;

const std::string status_json =
    R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3},"description":"Hi"})";

// What a server saw of the handshake: the host and port the client typed.
struct Handshake {
  std::string host;
  unsigned port = 0;
};

Handshake parse_handshake(const std::string& body) {
  // id 0, protocol version FF FF FF FF 0F, host, port, next state 1
  EXPECT_EQ(body.substr(0, 6), std::string("\x00\xFF\xFF\xFF\xFF\x0F", 6));
  std::size_t length = static_cast<unsigned char>(body[6]);
  Handshake h{body.substr(7, length)};
  h.port = (static_cast<unsigned char>(body[7 + length]) << 8) | static_cast<unsigned char>(body[8 + length]);
  EXPECT_EQ(body.substr(9 + length), std::string("\x01"));
  return h;
}

// A server that answers as the game does and records the handshakes.
class GoodServer {
 public:
  explicit GoodServer(bool ipv6 = false)
      : peer_([this](TcpConnection& c) { serve(c); }, ipv6) {}
  std::uint16_t port() const { return peer_.port(); }
  std::vector<Handshake> handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }

 private:
  void serve(TcpConnection& c) {
    auto hello = c.read_packet();
    auto request = c.read_packet();
    if (!hello || request != std::string(1, '\0')) return;
    {
      std::lock_guard lock(mutex_);
      handshakes_.push_back(parse_handshake(*hello));
    }
    c.send(packet(0, varint(static_cast<std::uint32_t>(status_json.size())) + status_json));
    if (auto ping = c.read_packet()) c.send(packet(1, ping->substr(1)));
  }

  mutable std::mutex mutex_;
  std::vector<Handshake> handshakes_;
  TcpPeer peer_;
};

class ServerPing : public ::testing::Test {
 protected:
  void SetUp() override { kav::core::set_current_language("de"); }

  static kav::shell::Result ping(const std::string& address) {
    return kav::test::call_command("server_ping", {{"address", address}});
  }

  // Every SRV question goes to the loopback DNS server; nothing leaves the machine.
  kav::test::FakeDns dns;
  kav::platform::ScopedDnsServer use_dns{dns.port()};
};

TEST_F(ServerPing, AnExplicitPortIsUsedAsTypedWithoutAnSrvLookup) {
  GoodServer server;
  auto reply = ping(" localhost:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["players"], 3);
  EXPECT_EQ((*reply)["version"], "1.21.1");
  EXPECT_EQ((*reply)["motd"][0]["text"], "Hi");
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0].host, "localhost");
  EXPECT_EQ(server.handshakes()[0].port, server.port());
  EXPECT_TRUE(dns.questions().empty());
}

TEST_F(ServerPing, AnSrvRecordChoosesWhereToConnectButNotWhatIsSent) {
  KAV_SKIP_UNDER_WINE("SRV answers in DnsQuery_W as Windows reads them (no record comes back)");
  GoodServer server;
  dns.add_srv("_minecraft._tcp.play.kavelnor.test", "localhost.", server.port());
  auto reply = ping("play.kavelnor.test");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(dns.questions(), std::vector<std::string>{"_minecraft._tcp.play.kavelnor.test"});
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0].host, "play.kavelnor.test");
  EXPECT_EQ(server.handshakes()[0].port, 25565u);
}

TEST_F(ServerPing, AddressLiteralsNeedNoLookup) {
  GoodServer v6(true);
  auto reply = ping("[::1]:" + std::to_string(v6.port()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(v6.handshakes().at(0).host, "::1");
  GoodServer v4;
  ASSERT_TRUE(ping("127.0.0.1:" + std::to_string(v4.port())));
  // Without a port these go to 25565 (nobody listens there in a test), still without a lookup.
  for (const char* address : {"::1", "[::1]", "127.0.0.1"}) (void)ping(address);
  EXPECT_TRUE(dns.questions().empty());
  // A host name without a port is looked up; without a record the host itself is used.
  (void)ping("localhost");
  EXPECT_EQ(dns.questions(), std::vector<std::string>{"_minecraft._tcp.localhost"});
}

TEST_F(ServerPing, AddressesThatNameNoServer) {
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"a b", "Ungültige Server-Adresse"},
      {":25565", "Keine Adresse"},
      {"[]", "Keine Adresse"},
  };
  for (const auto& c : cases) EXPECT_EQ(ping(c.address).error(), c.message) << c.address;
  const int closed_port = TcpPeer([](TcpConnection&) {}).port();  // closed again at once
  EXPECT_EQ(ping("127.0.0.1:" + std::to_string(closed_port)).error(), "Server nicht erreichbar");
}

TEST_F(ServerPing, ServersThatMisbehave) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(1500), std::chrono::milliseconds(300)});
  auto after_request = [](std::string reply, bool close_early = false) {
    return [reply, close_early](TcpConnection& c) {
      c.read_packet();
      c.read_packet();
      c.send(reply);
      if (!close_early) c.stall();
    };
  };
  const std::string broken = "Verbindung abgebrochen (";
  struct Case {
    const char* what;
    kav::test::TcpBehaviour behaviour;
    std::string message;  // an exact message, or the start of one ending in "("
  } cases[] = {
      {"silence", [](TcpConnection& c) { c.stall(); }, "Server antwortet nicht"},
      {"close at once", [](TcpConnection&) {}, broken},
      {"close inside a VarInt", after_request("\x85", true), broken},
      {"close inside the text", after_request(packet(0, varint(100) + "{\"a\":"), true), broken},
      {"stall inside the text", after_request(packet(0, varint(100) + "{\"a\":")), "Server antwortet nicht"},
      {"wrong packet id", after_request(varint(3) + varint(1) + varint(0)), "Unerwartete Antwort"},
      {"six-byte VarInt", after_request(std::string("\x80\x80\x80\x80\x80\x01", 6)), "Ungültige Antwort"},
      {"2,000,001 bytes announced", after_request(varint(10) + varint(0) + varint(2'000'001)), "Antwort zu groß"},
      {"not JSON", after_request(packet(0, varint(3) + "{x}")), "Antwort unlesbar"},
  };
  for (const auto& c : cases) {
    TcpPeer server(c.behaviour);
    auto start = Clock::now();
    auto reply = ping("127.0.0.1:" + std::to_string(server.port()));
    ASSERT_FALSE(reply) << c.what;
    if (c.message.ends_with("(")) EXPECT_TRUE(reply.error().starts_with(c.message)) << c.what << ": " << reply.error();
    else EXPECT_EQ(reply.error(), c.message) << c.what;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000)) << c.what;
  }
}

TEST_F(ServerPing, TheLargestStatusIsReadAndAMissingPongFallsBackToTheStatusLatency) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(20000), std::chrono::milliseconds(300)});
  std::string big = R"({"description":")" + std::string(2'000'000 - 18, 'x') + R"("})";
  ASSERT_EQ(big.size(), 2'000'000u);
  TcpPeer server([&](TcpConnection& c) {
    c.read_packet();
    c.read_packet();
    c.send(packet(0, varint(static_cast<std::uint32_t>(big.size())) + big));
    c.stall();  // never answers the ping
  });
  auto start = Clock::now();
  auto reply = ping("127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["motd"][0]["text"].get<std::string>().size(), 2'000'000u - 18);
  // The status latency was taken before the ping step waited its 300 ms in vain.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LE((*reply)["ping_ms"].get<std::int64_t>() + 300, elapsed);
}

TEST_F(ServerPing, ASilentServerIsGivenUpAfterSixSeconds) {
  TcpPeer server([](TcpConnection& c) { c.stall(); });
  auto start = Clock::now();
  auto reply = ping("127.0.0.1:" + std::to_string(server.port()));
  auto took = Clock::now() - start;
  EXPECT_EQ(reply.error(), "Server antwortet nicht");
  EXPECT_GE(took, std::chrono::milliseconds(6000));
  EXPECT_LT(took, std::chrono::milliseconds(9000));
}

TEST_F(ServerPing, AHangingNameLookupIsLeftBehindAtTheDeadline) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(1500), std::chrono::milliseconds(300)});
  dns.stall("hang.kavelnor.test");  // the resolver waits for it far longer than the deadline
  auto start = Clock::now();
  auto reply = ping("hang.kavelnor.test:25565");
  auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Server antwortet nicht");
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  // Waiting for the lookups would take the resolver 6 s at least; the margin is for a busy machine.
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  auto asked = dns.questions();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "hang.kavelnor.test"), asked.end());
}

TEST_F(ServerPing, HangingSrvLookupsHoldNoThreadThatOthersNeed) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(1500), std::chrono::milliseconds(300)});
  std::vector<std::future<kav::shell::Result>> hanging;
  for (int i = 0; i < 12; ++i) {
    const std::string host = "hang" + std::to_string(i) + ".kavelnor.test";
    dns.stall("_minecraft._tcp." + host);
    hanging.push_back(std::async(std::launch::async, [host] { return ping(host); }));
  }
  for (auto& h : hanging) EXPECT_EQ(h.get().error(), "Server antwortet nicht");

  // The twelve queries still wait for their answers; blocking work of others runs at once, and a
  // healthy server is pinged all the same, SRV lookup included.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  kav::core::run_blocking([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  KAV_SKIP_UNDER_WINE("SRV answers in DnsQuery_W as Windows reads them (no record comes back)");
  GoodServer server;
  dns.add_srv("_minecraft._tcp.healthy.kavelnor.test", "localhost.", server.port());
  auto reply = ping("healthy.kavelnor.test");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["players"], 3);
}

TEST_F(ServerPing, AStatusNestedPastTheReadersLimitIsRefusedCheaply) {
  auto status_nested = [](std::size_t depth) {
    // The object is one level, the arrays of the description the rest.
    return R"({"description":)" + std::string(depth - 1, '[') + R"("deep")" + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    std::size_t depth;
    bool readable;
  } cases[] = {{128, true}, {129, false}, {999'000, false}};  // the last one nearly 2 MB
  for (const auto& c : cases) {
    const std::string text = status_nested(c.depth);
    TcpPeer server([&](TcpConnection& conn) {
      conn.read_packet();
      conn.read_packet();
      conn.send(packet(0, varint(static_cast<std::uint32_t>(text.size())) + text));
      if (auto ping = conn.read_packet()) conn.send(packet(1, ping->substr(1)));
    });
    auto start = Clock::now();
    auto reply = ping("127.0.0.1:" + std::to_string(server.port()));
    auto took = Clock::now() - start;
    if (c.readable) {
      ASSERT_TRUE(reply) << c.depth << ": " << reply.error();
      EXPECT_EQ((*reply)["motd"][0]["text"], "deep");
    } else {
      ASSERT_FALSE(reply) << c.depth;
      EXPECT_EQ(reply.error(), "Antwort unlesbar") << c.depth;
    }
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << c.depth;
  }
}

}  // namespace
