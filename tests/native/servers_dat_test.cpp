#include "play/servers_dat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/i18n.h"
#include "core/paths.h"
#include "fakes/nbt_bytes.h"
#include "platform/file_io.h"
#include "play/nbt.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
namespace nbt = kav::test::nbt;
using kav::Json;
using kav::test::call_command;

class ServersDat : public ::testing::Test {
 protected:
  void SetUp() override { kav::core::set_current_language("de"); }

  static fs::path dat() { return kav::play::servers_dat_path("1.21.4"); }
  static fs::path old() { return kav::test::with_suffix(dat(), "_old"); }
  static void store(const std::string& bytes) { kav::test::write_text(dat(), bytes); }
  static std::string stored() { return kav::test::read_text(dat()); }

  kav::test::TempHome home;
};

TEST_F(ServersDat, AFirstServerMakesTheSmallestFile) {
  ASSERT_TRUE(call_command("server_to_game", {{"mc", "1.21.4"}, {"name", " b "}, {"address", "a"}}));
  const char expected[] =
      "\x0A\x00\x00"
      "\x09\x00\x07servers\x0A\x00\x00\x00\x01"
      "\x08\x00\x02ip\x00\x01" "a"
      "\x08\x00\x04name\x00\x01" "b"
      "\x00\x00";
  EXPECT_EQ(stored(), std::string(expected, sizeof expected - 1));
  EXPECT_EQ(stored().size(), 38u);
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_EQ(kav::test::names_beside(dat()), std::vector<std::string>{});
}

TEST_F(ServersDat, AKnownServerMovesToTheTopUnchangedAndTheOldFileIsKept) {
  const std::string known = nbt::compound({nbt::entry(8, "name", nbt::text("Old name")),
                                           nbt::entry(8, "ip", nbt::text("Play.Example.org")),
                                           nbt::entry(1, "acceptTextures", nbt::u8(1))});
  const std::string before = nbt::root(
      {nbt::entry(9, "servers", nbt::list(10, {nbt::server("one", "1"), nbt::compound({}), known}))}, "game root");
  store(before);
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.4", "New name", "play.example.ORG/"));
  EXPECT_EQ(stored(), nbt::root({nbt::entry(9, "servers", nbt::list(10, {known, nbt::server("one", "1"), nbt::compound({})}))}));
  EXPECT_EQ(kav::test::read_text(old()), before);
}

TEST_F(ServersDat, ServersBecomesTheFirstRootEntryAndOtherEntriesStay) {
  const std::string others[] = {nbt::entry(3, "count", nbt::i32(7)), nbt::entry(9, "empty", nbt::list(0, {})),
                                nbt::entry(10, "c", nbt::compound({nbt::entry(6, "d", nbt::i64(1))}))};
  // "servers" is not a list here, and it stands last.
  store(nbt::root({others[0], others[1], others[2], nbt::entry(8, "servers", nbt::text("oops"))}));
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.4", "N", "new.org"));
  EXPECT_EQ(stored(), nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("new.org", "N")})), others[0],
                                 others[1], others[2]}));
}

TEST_F(ServersDat, AServerListOfAnotherKindIsReplacedNotCorrupted) {
  store(nbt::root({nbt::entry(9, "servers", nbt::list(8, {nbt::text("a.org")}))}));
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.4", "A", "a.org"));
  auto root = kav::play::nbt_read_root(stored());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(stored(), nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("a.org", "A")}))}));
}

TEST_F(ServersDat, TextsThatAreNotUtf8SurviveARewrite) {
  const std::string game_name = "caf\xC0\x80\xED\xA0\xBD\xED\xB8\x80";  // the game's NUL and a surrogate pair
  store(nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("x.org", game_name)})),
                   nbt::entry(8, "\xFF" "key", nbt::text("\xFE"))}));
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.4", "Y", "y.org"));
  EXPECT_EQ(stored(), nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("y.org", "Y"), nbt::server("x.org", game_name)})),
                                 nbt::entry(8, "\xFF" "key", nbt::text("\xFE"))}));
}

// New text goes in as the game writes it (Java's modified UTF-8); an entry already there keeps the
// bytes it had, also four-byte UTF-8 that an earlier writer left. Both read back as UTF-8.
TEST_F(ServersDat, NewTextIsWrittenInTheGamesEncodingAndReadBackAsUtf8) {
  const std::string earlier = "old \xF0\x9F\x98\x80";
  store(nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("x.org", earlier)}))}));
  const std::string name = std::string("Spa\xC3\x9F \xF0\x9F\x98\x80 a") + '\0' + "b";
  ASSERT_TRUE(call_command("server_to_game", {{"mc", "1.21.4"}, {"name", name}, {"address", "y.org"}}));
  const std::string written = std::string("Spa\xC3\x9F \xED\xA0\xBD\xED\xB8\x80 a\xC0\x80") + "b";
  EXPECT_EQ(stored(), nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("y.org", written),
                                                                        nbt::server("x.org", earlier)}))}));
  const Json listed = *call_command("game_servers", {{"mc", "1.21.4"}});
  EXPECT_EQ(listed, Json::parse(R"([{"name":"Spa\u00df \ud83d\ude00 a\u0000b","address":"y.org"},)"
                                R"({"name":"old \ud83d\ude00","address":"x.org"}])"));
}

TEST_F(ServersDat, ANameTooLongForTheFormatIsCutAtACharacter) {
  std::string euros;
  for (int i = 0; i < 21846; ++i) euros += "\xE2\x82\xAC";  // 65,538 bytes
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.4", euros, "a.org"));
  auto root = kav::play::nbt_read_root(stored());
  ASSERT_TRUE(root) << root.error();
  const auto& list = std::get<kav::play::NbtList>(root->entries.at(0).value.value);
  auto name = kav::play::nbt_find_string(std::get<kav::play::NbtCompound>(list.items.at(0).value), "name");
  EXPECT_EQ(name, euros.substr(0, 65535));
}

TEST_F(ServersDat, AFileThatCannotBeUsedIsLeftAloneAndNothingIsWritten) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {nbt::root({}).substr(0, 3), "servers.dat ist beschädigt"},
      {nbt::root({nbt::entry(9, "servers", nbt::u8(10) + nbt::i32(-1))}), "servers.dat ist beschädigt"},
      {nbt::root({nbt::entry(13, "x", "")}), "servers.dat ist beschädigt"},
  };
  for (const auto& c : cases) {
    store(c.bytes);
    auto answer = call_command("server_to_game", {{"mc", "1.21.4"}, {"name", "n"}, {"address", "a.org"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
    EXPECT_EQ(stored(), c.bytes);
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_EQ(kav::test::names_beside(dat()), std::vector<std::string>{});
  }
  EXPECT_EQ(call_command("server_to_game", {{"mc", "../x"}, {"name", "n"}, {"address", "a.org"}}).error(),
            "Ungültige Version");
  EXPECT_EQ(call_command("server_to_game", {{"mc", "1.21.4"}, {"name", "n"}, {"address", "a b"}}).error(),
            "Ungültige Server-Adresse");
}

TEST_F(ServersDat, AnExistingFileThatCannotBeReadIsNotReplaced) {
  const std::string before = nbt::root({nbt::entry(9, "servers", nbt::list(10, {nbt::server("keep.org", "K")}))});
  store(before);
  kav::platform::set_read_failure_for_tests(dat(), std::make_error_code(std::errc::device_or_resource_busy));
  auto written = kav::play::write_servers_dat("1.21.4", "n", "a.org");
  kav::platform::set_read_failure_for_tests(dat(), {});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
  EXPECT_EQ(stored(), before);
}

TEST_F(ServersDat, AFailedWriteKeepsTheOldFileAndItsCopy) {
  const std::string before = nbt::root({nbt::entry(3, "x", nbt::i32(1))});
  store(before);
  kav::platform::set_write_failure_for_tests(dat(), std::make_error_code(std::errc::io_error));
  auto written = kav::play::write_servers_dat("1.21.4", "n", "a.org");
  kav::platform::set_write_failure_for_tests(dat(), {});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(kav::test::read_text(old()), before);
}

TEST_F(ServersDat, GameServersListsWhatTheGameKnows) {
  EXPECT_EQ(*call_command("game_servers", {{"mc", "1.21.4"}}), Json::array());
  store(nbt::root({nbt::entry(8, "servers", nbt::text("not a list")),
                   nbt::entry(9, "servers", nbt::list(10, {nbt::server("a.org", "A"),
                                                           nbt::compound({nbt::entry(8, "name", nbt::text("no ip"))}),
                                                           nbt::compound({nbt::entry(8, "ip", nbt::text("b.org"))})}))}));
  EXPECT_EQ(kav::to_text(*call_command("game_servers", {{"mc", "1.21.4"}})),
            R"([{"name":"A","address":"a.org"},{"name":"","address":"b.org"}])");
  store(nbt::root({}).substr(0, 4));
  EXPECT_EQ(*call_command("game_servers", {{"mc", "1.21.4"}}), Json::array());
  EXPECT_EQ(call_command("game_servers", {{"mc", ""}}).error(), "Ungültige Version");
}

}  // namespace
