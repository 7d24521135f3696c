// The status ping against a real game server implementation (the minecraft-protocol package).
#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"
#include "core/i18n.h"
#include "fakes/fake_dns.h"
#include "fakes/node_peer.h"
#include "platform/dns.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace {

using kav::Json;
using kav::OrderedJson;

TEST(StatusPeer, AFullStatusReachesTheUiAsItsParts) {
  kav::core::set_current_language("de");
  kav::test::TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string icon = "data:image/png;base64," + kav::core::base64_encode(png);
  Json sample = Json::array();
  for (int i = 0; i < 14; ++i) sample.push_back({{"name", "Spieler" + std::to_string(i)}, {"id", "00000000-0000-0000-0000-00000000000" + std::to_string(i % 10)}});
  sample[1] = {{"name", "\u00A7b\u00A7l"}, {"id", "x"}};
  Json status = {
      {"version", {{"name", "\u00A7cKavel 1.21.1"}, {"protocol", 767}}},
      {"players", {{"max", 500}, {"online", 123}, {"sample", sample}}},
      {"description",
       {{"text", "\u00A7aWillkommen "},
        {"extra", {{{"text", "auf <b>Kavelnor</b>"}, {"color", "#12ab9F"}, {"italic", true}}, "\u00A7lNeu\u00A7r!"}}}},
      {"favicon", icon.substr(0, 40) + "\n" + icon.substr(40)},
  };
  kav::test::write_text(dir.path() / "status.json", status.dump());
  kav::test::NodeServer server("status_server.js", {kav::platform::path_text(dir.path() / "status.json")});
  ASSERT_FALSE(server.ready_line().empty()) << "the peer did not start";

  kav::test::FakeDns dns;
  kav::platform::ScopedDnsServer use_dns(dns.port());
  auto reply = kav::test::call_command("server_ping", {{"address", "127.0.0.1:" + server.ready_line()}});
  ASSERT_TRUE(reply) << reply.error();
  const OrderedJson& r = *reply;

  auto seg = [](std::string text, const char* color, bool bold, bool italic) {
    return OrderedJson{{"text", text}, {"color", color ? OrderedJson(color) : OrderedJson(nullptr)}, {"bold", bold},
                       {"italic", italic}};
  };
  EXPECT_EQ(r["motd"], (OrderedJson{seg("Willkommen ", "#55FF55", false, false),
                                    seg("auf <b>Kavelnor</b>", "#12ab9F", false, true), seg("Neu", nullptr, true, false),
                                    seg("!", nullptr, false, false)}));
  EXPECT_EQ(r["players"], 123);
  EXPECT_EQ(r["max"], 500);
  ASSERT_EQ(r["sample"].size(), 12u);
  EXPECT_EQ(r["sample"][0], "Spieler0");
  EXPECT_EQ(r["sample"][1], "Spieler2");
  EXPECT_EQ(r["version"], "Kavel 1.21.1");
  EXPECT_EQ(r["favicon"], icon);
  EXPECT_TRUE(r["ping_ms"].is_number_unsigned());
  EXPECT_LT(r["ping_ms"].get<std::uint32_t>(), 6000u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"motd", "players", "max", "sample", "version", "ping_ms", "favicon"}));
}

}  // namespace
