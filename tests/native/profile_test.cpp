// Player profiles against fake Mojang and vendor services, through the real dispatcher.
#include "accounts/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "build_config.h"
#include "core/encoding.h"
#include "fakes/fake_players.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav::accounts {
namespace {

using namespace std::chrono_literals;
using test::FakePlayer;
using test::FakeReply;
using test::fake_png;

const std::string kVendor = "https://" + std::string(build::vendor_host);
const std::string kUuid = "0123456789abcdef0123456789abcdef";

// Through the real command table; the command answers from its own thread.
shell::Result call_profile(const std::string& name) {
  shell::AppState state;
  std::promise<shell::Result> answer;
  EXPECT_TRUE(shell::dispatch_command(shell::command_table(), {&state, nullptr}, "player_profile", Json{{"name", name}},
                                      [&](shell::Result r) { answer.set_value(std::move(r)); }));
  auto future = answer.get_future();
  EXPECT_EQ(future.wait_for(test::scaled(30s)), std::future_status::ready);
  return future.get();
}

class PlayerProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    players_.add({"Steve", "0123456789ABCDEF0123456789ABCDEF", fake_png("skin"), true, fake_png("cape"), true,
                  "A1b2C3d4E5f6", fake_png("vendor cape")});
  }

  shell::Result call(const std::string& name) { return call_profile(name); }

  test::TempHome home_;
  test::FakePlayers players_;
};

TEST_F(PlayerProfile, ALiveLookupAnswersEveryPictureAndCachesTheSameBytes) {
  auto reply = call("  Steve \t");
  ASSERT_TRUE(reply) << reply.error();
  const std::string expected = OrderedJson{{"name", "Steve"},
                                           {"uuid", kUuid},
                                           {"skin", core::png_data_url(fake_png("skin"))},
                                           {"slim", true},
                                           {"cape", core::png_data_url(fake_png("cape"))},
                                           {"kavel_cape", core::png_data_url(fake_png("vendor cape"))},
                                           {"kavel", true},
                                           {"offline", false}}
                                   .dump();
  EXPECT_EQ(to_text(*reply), expected);
  EXPECT_EQ(test::read_text(profile_cache_path("steve")), expected);
  EXPECT_EQ(profile_cache_path(" STEVE "), home_.appdata() / ".kavelnor" / "cache" / "profiles" / "steve.json");
  // The picture addresses came as http and were fetched over https.
  EXPECT_EQ(players_.server().count("https://textures.minecraft.net/texture/skin-" + kUuid), 1u);
}

TEST_F(PlayerProfile, AFailedLookupAnswersTheCachedProfileAsOffline) {
  ASSERT_TRUE(call("Steve"));
  // Mojang no longer knows the name: the cached answer stands in, for any letter case.
  players_.server().get("https://api.mojang.com/users/profiles/minecraft/*", FakeReply::status_only(404));
  auto reply = call("STEVE");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["offline"], true);
  EXPECT_EQ((*reply)["name"], "Steve");
  EXPECT_EQ((*reply)["kavel_cape"], core::png_data_url(fake_png("vendor cape")));
}

TEST_F(PlayerProfile, FailuresWithoutACacheHaveTheirMessages) {
  players_.add({"NoUuid", "0123456789abcdef0123456789abcde", std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt});
  players_.add({"NoSession", "ffffffffffffffffffffffffffffffff", std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt});
  players_.server().get("https://sessionserver.mojang.com/session/minecraft/profile/ffffffffffffffffffffffffffffffff",
                        FakeReply::status_only(500));
  players_.server().get("https://api.mojang.com/users/profiles/minecraft/Busy", FakeReply::status_only(503));
  players_.server().get("https://api.mojang.com/users/profiles/minecraft/Nobody", FakeReply::status_only(204));
  players_.server().get("https://api.mojang.com/users/profiles/minecraft/Garbled", FakeReply::text("{oops", 200));
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"Unknown", "Kein Minecraft-Konto mit dem Namen Unknown"},
      {"Nobody", "Kein Minecraft-Konto mit dem Namen Nobody"},
      {"Busy", "Mojang antwortet mit 503 Service Unavailable"},
      {"NoUuid", "Mojang: keine UUID"},
      {"NoSession", "sessionserver.mojang.com antwortet mit 500 Internal Server Error"},
      {"seventeen_chars_x", "Ungültiger Spielername"},
      {"has-hyphen", "Ungültiger Spielername"},
      {"", "Ungültiger Spielername"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.message);
  }
  auto garbled = call("Garbled");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("Antwort von api.mojang.com unlesbar: ")) << garbled.error();
}

TEST_F(PlayerProfile, AnInvalidNameNeverReadsTheCache) {
  test::write_text(profile_cache_path("has-hyphen"), R"({"name":"x","uuid":"u","slim":false,"kavel":false})");
  auto reply = call("has-hyphen");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Ungültiger Spielername");
}

TEST(PlayerProfileOffline, MojangOutOfReachFallsBackToTheCacheOrSaysSo) {
  test::TempHome home;
  // Only the vendor answers; every Mojang host is out of reach.
  test::FakeServer vendor_only({build::vendor_host});
  vendor_only.get(kVendor + "/api/capes", FakeReply::json(Json::object()));
  test::write_text(profile_cache_path("cached"), R"(["Cached","u",null,false,null,null,true,false])");

  auto cached = call_profile("Cached");
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(to_text(*cached),
            R"({"name":"Cached","uuid":"u","skin":null,"slim":false,"cape":null,"kavel_cape":null,"kavel":true,"offline":true})");
  auto missing = call_profile("Uncached");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Mojang nicht erreichbar");
}

TEST_F(PlayerProfile, TheVendorAnswerDecidesTheKavelnorMarkAndCape) {
  struct Case {
    std::string name;
    bool kavel;
    std::optional<std::string> hash;
    bool has_cape;
  } cases[] = {
      {"Listed", true, std::nullopt, false},
      {"Short", false, "a1b2c3d4e5f", false},
      {"Long", false, "a1b2c3d4e5f6a", false},
      {"NotHex", false, "a1b2c3d4e5fg", false},
      {"Good", false, "A1B2C3D4E5F6", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id(32, 'a');
    id.back() = static_cast<char>('0' + n++);
    players_.add({c.name, id, std::nullopt, false, std::nullopt, c.kavel, c.hash, fake_png("v")});
    auto reply = call(c.name);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["kavel"], c.kavel) << c.name;
    EXPECT_EQ((*reply)["kavel_cape"].is_string(), c.has_cape) << c.name;
    EXPECT_TRUE((*reply)["skin"].is_null());
  }
}

TEST_F(PlayerProfile, TexturesComeOnlyFromTheTwoHostsAsPngsUpToFourMebibytes) {
  const std::string big(4 * 1024 * 1024, 'p');
  const std::string exact = fake_png("") + big.substr(8);
  players_.server().get("https://textures.minecraft.net/texture/exact", FakeReply::bytes(exact));
  players_.server().get("https://textures.minecraft.net/texture/over", FakeReply::bytes(exact + "p"));
  players_.server().get("https://textures.minecraft.net/texture/jpeg", FakeReply::bytes("\xff\xd8\xff\xe0 jfif"));
  players_.server().get("https://textures.minecraft.net/texture/short", FakeReply::bytes("\x89PN"));
  players_.server().get("https://textures.minecraft.net/texture/gone", FakeReply::status_only(404));
  players_.server().get(kVendor + "/capes/pic.png", FakeReply::bytes(fake_png("vendor")));
  players_.server().get("https://api.mojang.com/elsewhere.png", FakeReply::bytes(fake_png("elsewhere")));
  struct Case {
    std::string url;
    std::optional<std::string> data;
  } cases[] = {
      {"https://textures.minecraft.net/texture/exact", core::png_data_url(exact)},
      {"http://textures.minecraft.net/texture/exact", core::png_data_url(exact)},
      {"https://textures.minecraft.net/texture/over", std::nullopt},
      {"https://textures.minecraft.net/texture/jpeg", std::nullopt},
      {"https://textures.minecraft.net/texture/short", std::nullopt},
      {"https://textures.minecraft.net/texture/gone", std::nullopt},
      {kVendor + "/capes/pic.png", core::png_data_url(fake_png("vendor"))},
      {"https://api.mojang.com/elsewhere.png", std::nullopt},
      {"https://textures.minecraft.net.evil/texture/exact", std::nullopt},
      {kVendor + ".evil/capes/pic.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_texture(c.url), c.data) << c.url;
}

TEST(ProfileCache, ReadsByItsRules) {
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"name":"A","uuid":"u","slim":true,"kavel":false})", true},
      {R"({"name":"A","uuid":"u","slim":true,"kavel":false,"skin":null,"extra":[1]})", true},
      {R"(["A","u",null,false,"data:x",null,true,true])", true},
      {R"({"name":"A","uuid":"u","slim":true})", false},
      {R"({"name":"A","uuid":"u","slim":true,"kavel":false,"kavel":true})", false},
      {R"(["A","u",null,false,null,null,true])", false},
      {R"({"name":"A","uuid":"u","slim":"yes","kavel":false})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_profile_json(c.text).has_value(), c.readable) << c.text;
}

}  // namespace
}  // namespace kav::accounts
