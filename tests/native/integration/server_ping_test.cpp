// The status ping against loopback servers that behave well and badly, and the SRV lookup
// through a loopback DNS server.
#include <gtest/gtest.h>

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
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
  GoodServer(const char* ipv4, std::uint16_t port) : peer_([this](TcpConnection& c) { serve(c); }, ipv4, port) {}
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
  EXPECT_LT(took, std::chrono::milliseconds(6000) + kav::test::scaled(std::chrono::milliseconds(3000)));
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

// A loopback address of its own for a server that must sit on the default port (Linux answers
// on every 127.x.y.z).
std::string own_loopback_address() {
  std::random_device random;
  return "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 256) + "." +
         std::to_string(2 + random() % 250);
}

bool asked_all(const kav::test::FakeDns& dns, const std::vector<std::string>& names) {
  auto asked = dns.questions();
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& n) { return std::find(asked.begin(), asked.end(), n) != asked.end(); });
}

TEST_F(ServerPing, HungLookupsOfOtherServersNeverFailAHealthyOne) {
  KAV_SKIP_UNDER_WINE("SRV answers in DnsQuery_W as Windows reads them (no record comes back)");
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(3000), std::chrono::milliseconds(300)});
  // More pings whose SRV lookups never come back than any count of lookup slots would hold.
  std::vector<std::string> stalled;
  std::vector<std::future<kav::shell::Result>> hanging;
  // Names of this run alone: a lookup from an earlier run in this process (--gtest_repeat) may
  // still hang, and a ping of its name would wait for that one instead of asking this server.
  static int run = 0;
  const std::string tag = std::to_string(++run);
  for (int i = 0; i < 70; ++i) {
    const std::string host = "hang" + std::to_string(i) + "-" + tag + ".kavelnor.test";
    stalled.push_back("_minecraft._tcp." + host);
    dns.stall(stalled.back());
    hanging.push_back(std::async(std::launch::async, [host] { return ping(host); }));
  }
  // Their lookups wait 6 s for an answer; seventy threads may take a while to start on a busy machine.
  const auto until = Clock::now() + kav::test::scaled(std::chrono::seconds(4));
  while (!asked_all(dns, stalled) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked_all(dns, stalled));

  // Blocking work of others runs at once.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  kav::core::run_blocking([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(kav::test::scaled(std::chrono::seconds(1))), std::future_status::ready);

  // A healthy server answers while the seventy still hang: one through its SRV record, and one
  // whose own SRV lookup hangs too, found through its name on the default port once the record
  // counts as missing.
  GoodServer by_record;
  dns.add_srv("_minecraft._tcp.healthy.kavelnor.test", "localhost.", by_record.port());
  const std::string own_address = own_loopback_address();
  GoodServer by_name(own_address.c_str(), kav::play::default_server_port);
  dns.stall("_minecraft._tcp.slow-srv.kavelnor.test");
  dns.add_a("slow-srv.kavelnor.test", own_address);
  struct Case {
    std::string address;
    std::chrono::milliseconds at_least;  // the half of the deadline that a hanging record may take
  } cases[] = {{"healthy.kavelnor.test", std::chrono::milliseconds(0)},
               {"slow-srv.kavelnor.test", std::chrono::milliseconds(1500)}};
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto reply = ping(c.address);
    auto took = Clock::now() - start;
    ASSERT_TRUE(reply) << c.address << ": " << reply.error();
    EXPECT_EQ((*reply)["players"], 3) << c.address;
    EXPECT_GE(took, c.at_least) << c.address;
    EXPECT_LT(took, kav::test::scaled(std::chrono::milliseconds(3000))) << c.address;
  }
  EXPECT_EQ(by_name.handshakes().at(0).host, "slow-srv.kavelnor.test");

  // The hanging ones went on to their own names, which the DNS server does not know.
  for (auto& h : hanging) EXPECT_EQ(kav::test::error_of(h.get()), "Server nicht erreichbar");
}

TEST_F(ServerPing, ConnectionsBeyondTheBudgetWaitInLineWithinTheirOwnDeadline) {
  kav::play::ScopedPingLimits two_at_once({std::chrono::milliseconds(1500), std::chrono::milliseconds(300), 2});
  std::mutex mutex;
  int open = 0, most = 0;
  // Answers after 250 ms; the count goes down before the last answer leaves, so it never counts a
  // connection the client has already let go.
  TcpPeer slow([&](TcpConnection& c) {
    {
      std::lock_guard lock(mutex);
      most = std::max(most, ++open);
    }
    c.read_packet();
    c.read_packet();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    c.send(packet(0, varint(static_cast<std::uint32_t>(status_json.size())) + status_json));
    auto ping_packet = c.read_packet();
    {
      std::lock_guard lock(mutex);
      --open;
    }
    if (ping_packet) c.send(packet(1, ping_packet->substr(1)));
  });
  TcpPeer silent([](TcpConnection& c) { c.stall(); });
  struct Case {
    const char* what;
    std::uint16_t port;
    std::string message;  // empty: a reply
    std::chrono::milliseconds at_least;
  } cases[] = {
      // Six through two connections: three rounds of 250 ms.
      {"slow", slow.port(), "", std::chrono::milliseconds(750)},
      // Two hold their connection until the deadline; the four in line meet theirs while waiting.
      {"silent", silent.port(), "Server antwortet nicht", std::chrono::milliseconds(1500)},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    std::vector<std::future<std::pair<kav::shell::Result, Clock::duration>>> pings;
    for (int i = 0; i < 6; ++i)
      pings.push_back(std::async(std::launch::async, [&c] {
        auto called = Clock::now();
        auto reply = ping("127.0.0.1:" + std::to_string(c.port));
        return std::pair{reply, Clock::now() - called};
      }));
    for (auto& p : pings) {
      auto [reply, took] = p.get();
      if (c.message.empty()) ASSERT_TRUE(reply) << c.what << ": " << reply.error();
      else EXPECT_EQ(kav::test::error_of(reply), c.message) << c.what;
      EXPECT_LT(took, kav::test::scaled(std::chrono::milliseconds(2500))) << c.what;
    }
    EXPECT_GE(Clock::now() - start, c.at_least) << c.what;
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(most, 2);
}

#ifdef __linux__
// Descriptors of this process whose link starts with `kind`, e.g. "anon_inode:[eventpoll]"
// (every event loop holds one); every descriptor for an empty `kind`.
int open_descriptors(std::string_view kind = {}) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && kav::platform::path_text(target).starts_with(kind)) ++count;
  }
  return count;
}

TEST_F(ServerPing, AllPingsInFlightShareOneEventLoopThatEndsWithTheLast) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(1500), std::chrono::milliseconds(300)});
  TcpPeer silent([](TcpConnection& c) { c.stall(); });
  const int loops_at_rest = open_descriptors("anon_inode:[eventpoll]");
  std::vector<std::future<kav::shell::Result>> pings;
  for (int i = 0; i < 30; ++i)
    pings.push_back(std::async(std::launch::async, [&] { return ping("127.0.0.1:" + std::to_string(silent.port())); }));
  for (auto until = Clock::now() + std::chrono::seconds(1); silent.connections() < 30 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(silent.connections(), 30u);
  EXPECT_EQ(open_descriptors("anon_inode:[eventpoll]"), loops_at_rest + 1);
  for (auto& p : pings) EXPECT_EQ(kav::test::error_of(p.get()), "Server antwortet nicht");
  EXPECT_EQ(open_descriptors("anon_inode:[eventpoll]"), loops_at_rest);
}

TEST_F(ServerPing, RunningOutOfOpenFilesAnswersOnlyThePingsOwnMessages) {
  kav::play::ScopedPingLimits fast({std::chrono::milliseconds(1000), std::chrono::milliseconds(300)});
  // A listener that never accepts: the system completes connections into its queue, so one
  // descriptor here serves every ping as a silent server.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 128), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const auto ping_all = [&target] {
    std::vector<std::future<kav::shell::Result>> pings;
    for (int i = 0; i < 40; ++i) pings.push_back(std::async(std::launch::async, [&] { return ping(target); }));
    std::vector<std::string> answers;
    for (auto& p : pings) answers.push_back(kav::test::error_of(p.get()));
    return answers;
  };
  // Once with descriptors to spare: the sanitizers' type checks learn every type on the way here
  // (a check of a type not yet seen needs a descriptor of its own).
  for (const auto& answer : ping_all()) ASSERT_EQ(answer, "Server antwortet nicht");

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit scarce = before;
  scarce.rlim_cur = static_cast<rlim_t>(open_descriptors()) + 8;  // the loop's few and a handful of sockets
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  const auto answers = ping_all();
  setrlimit(RLIMIT_NOFILE, &before);
  close(listener);

  int unreachable = 0;
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer == "Server antwortet nicht" || answer == "Server nicht erreichbar") << answer;
    unreachable += answer == "Server nicht erreichbar";
  }
  EXPECT_GT(unreachable, 0);  // the limit was really met
  EXPECT_LT(unreachable, 40);  // and some pings still had their connection
}
#endif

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
    EXPECT_LT(took, kav::test::scaled(std::chrono::milliseconds(1000))) << c.depth;
  }
}

}  // namespace
