#include "play/servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "fakes/command_call.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::Json;
using kav::play::Server;
using kav::play::ServerList;
using kav::test::call_command;

class ServerListCommands : public ::testing::Test {
 protected:
  void SetUp() override { kav::core::set_current_language("de"); }

  static void store(std::string_view text) { kav::test::write_text(kav::play::servers_json_path(), text); }

  // The reply, keys in the order the UI receives them.
  static std::string answer_text(const std::string& name, const Json& args) {
    auto answer = call_command(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? kav::to_text(*answer) : "";
  }

  kav::test::TempHome home;
};

TEST_F(ServerListCommands, DefaultsAreAnsweredWithoutWritingAndTheFirstAddWritesThemWithTheNewEntry) {
  auto defaults = call_command("servers_list", Json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, kav::OrderedJson::parse(R"([{"name":"Hypixel","address":"mc.hypixel.net"},
                                                   {"name":"Minehut.com","address":"minehut.com"}])"));
  EXPECT_FALSE(fs::exists(kav::play::servers_json_path()));

  EXPECT_EQ(answer_text("server_add", {{"name", "Mine"}, {"address", "play.example.org"}}),
            R"([{"name":"Hypixel","address":"mc.hypixel.net"},{"name":"Minehut.com","address":"minehut.com"},)"
            R"({"name":"Mine","address":"play.example.org"}])");
  EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path()),
            "[\n  {\n    \"name\": \"Hypixel\",\n    \"address\": \"mc.hypixel.net\"\n  },\n"
            "  {\n    \"name\": \"Minehut.com\",\n    \"address\": \"minehut.com\"\n  },\n"
            "  {\n    \"name\": \"Mine\",\n    \"address\": \"play.example.org\"\n  }\n]");
}

TEST_F(ServerListCommands, AnUnusableFileGivesTheDefaultsAndStaysUntouched) {
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {" [ ] \n", true},
      {R"([{"name":"a","address":"b","extra":[1,{}]}])", true},
      {R"({"name":"a","address":"b"})", false},
      {R"([{"name":"a"}])", false},
      {R"([{"name":"a","address":"b","address":"c"}])", false},
      {R"([{"name":"a","address":5}])", false},
      {R"([{"name":"a","address":"b"}] x)", false},
      {"[{\"name\":\"a\",\"address\":\"b\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    store(c.text);
    auto answer = call_command("servers_list", Json::object());
    ASSERT_TRUE(answer);
    if (!c.usable) EXPECT_EQ(*answer, kav::play::servers_to_json(kav::play::default_servers())) << c.text;
    else EXPECT_NE(*answer, kav::play::servers_to_json(kav::play::default_servers())) << c.text;
    EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path()), c.text);
  }
  store(" [ ] \n");
  EXPECT_EQ(*call_command("servers_list", Json::object()), Json::array());
}

// The user's list outlives a file the launcher cannot use: a damaged file is copied aside before
// the first save over it, and one that cannot be read is not saved over.
TEST_F(ServerListCommands, ADamagedListIsKeptAsideBeforeTheFirstSave) {
  std::uint64_t now = 5000;
  kav::platform::ScopedClock clock([&] { return now++; });
  const std::string damaged = R"([{"name":"Mine","address":"play.example.org"},{"name":"Ot)";  // cut short
  store(damaged);
  ASSERT_TRUE(call_command("server_add", {{"name", "A"}, {"address", "a.example.org"}}));
  ASSERT_TRUE(call_command("server_add", {{"name", "B"}, {"address", "b.example.org"}}));
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(kav::play::servers_json_path().parent_path()))
    if (kav::platform::path_text(entry.path().filename()).starts_with("servers.json.damaged-")) aside.push_back(kav::platform::path_text(entry.path().filename()));
  ASSERT_EQ(aside, std::vector<std::string>{"servers.json.damaged-5000"});
  EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path().parent_path() / aside[0]), damaged);
  EXPECT_EQ(call_command("servers_list", Json::object())->size(), 4u);

  const std::string saved = kav::test::read_text(kav::play::servers_json_path());
  kav::platform::set_read_failure_for_tests(kav::play::servers_json_path(), std::make_error_code(std::errc::io_error));
  auto refused = call_command("server_add", {{"name", "C"}, {"address", "c.example.org"}});
  kav::platform::set_read_failure_for_tests(kav::play::servers_json_path(), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();
  EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path()), saved);
}

TEST_F(ServerListCommands, AddressRule) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {std::string(253, 'a'), std::string(253, 'a')},
      {std::string(254, 'a'), std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"  play.Example.org:25566// \t", "play.Example.org:25566"},
      {"\xC2\xA0[::1]:25565\xE3\x80\x80", "[::1]:25565"},  // no-break space and ideographic space
      {"a_b-c.d", "a_b-c.d"},
      {"a /", std::nullopt},  // the blank before the slash stays
      {"a b", std::nullopt},
      {"user@host", std::nullopt},
      {"m\xC3\xBCnchen.de", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = kav::play::normalize_server_address(c.in);
    if (c.out) {
      ASSERT_TRUE(result) << c.in;
      EXPECT_EQ(*result, *c.out);
    } else {
      ASSERT_FALSE(result) << c.in;
      EXPECT_EQ(result.error(), "Ungültige Server-Adresse");
      EXPECT_EQ(call_command("server_add", {{"name", "x"}, {"address", c.in}}).error(), "Ungültige Server-Adresse");
    }
  }
  EXPECT_FALSE(fs::exists(kav::play::servers_json_path())) << "a refused address writes nothing";
}

TEST_F(ServerListCommands, AddTrimsAndCapsTheNameAndMovesAReAddedAddressToTheEnd) {
  store("[]");
  EXPECT_EQ(answer_text("server_add", {{"name", " \t "}, {"address", " play.a.org/ "}}),
            R"([{"name":"play.a.org","address":"play.a.org"}])");
  std::string fifty(50, 'n');
  std::string forty_wide;
  for (int i = 0; i < 40; ++i) forty_wide += "\xE2\x82\xAC";  // the euro sign, three bytes each
  call_command("server_add", {{"name", fifty}, {"address", "b.org"}});
  call_command("server_add", {{"name", forty_wide + " "}, {"address", "c.org"}});
  EXPECT_EQ(answer_text("server_add", {{"name", "Upper"}, {"address", "PLAY.A.org"}}),
            R"([{"name":")" + std::string(40, 'n') + R"(","address":"b.org"},{"name":")" + forty_wide +
                R"(","address":"c.org"},{"name":"Upper","address":"PLAY.A.org"}])");
}

TEST_F(ServerListCommands, RemoveIgnoresLetterCaseButNotATrailingSlashAndAlwaysRewrites) {
  store(R"([{"name":"A","address":"Play.A.org"},{"name":"B","address":"b.org"},{"name":"A2","address":"play.a.ORG"}])");
  EXPECT_EQ(answer_text("server_remove", {{"address", "PLAY.a.org"}}), R"([{"name":"B","address":"b.org"}])");

  store("[\n]");
  EXPECT_EQ(answer_text("server_remove", {{"address", "b.org/"}}), "[]");
  EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path()), "[]");
}

TEST_F(ServerListCommands, ReorderPutsNamedEntriesFirstAndKeepsTheRest) {
  store(R"([{"name":"1","address":"one"},{"name":"2","address":"two"},{"name":"3","address":"three"}])");
  EXPECT_EQ(answer_text("server_reorder", {{"addresses", {"two", "nowhere", "TWO"}}}),
            R"([{"name":"2","address":"two"},{"name":"1","address":"one"},{"name":"3","address":"three"}])");

  fs::remove(kav::play::servers_json_path());
  EXPECT_EQ(answer_text("server_reorder", {{"addresses", Json::array()}}),
            kav::to_text(kav::play::servers_to_json(kav::play::default_servers())));
  EXPECT_TRUE(fs::exists(kav::play::servers_json_path())) << "the defaults are saved by a reorder";
  EXPECT_FALSE(call_command("server_reorder", {{"addresses", {1}}})) << "a list of texts is required";
}

TEST_F(ServerListCommands, TheLaunchLookupIsExact) {
  ServerList list{{"Upper", "Play.A.org"}, {"Lower", "play.a.org"}, {"Again", "play.a.org"}};
  EXPECT_EQ(kav::play::find_server(list, "play.a.org"), (Server{"Lower", "play.a.org"}));
  EXPECT_EQ(kav::play::find_server(list, "PLAY.A.ORG"), std::nullopt);
}

TEST_F(ServerListCommands, AFailedSaveAnswersTheSystemErrorAndKeepsTheOldFile) {
  const std::string old = R"([{"name":"keep","address":"keep.org"}])";
  store(old);
  // The temporary file cannot be made, so the list cannot be written at all.
  kav::platform::set_write_failure_for_tests(kav::play::servers_json_path(), std::make_error_code(std::errc::io_error));
  auto answer = call_command("server_add", {{"name", "new"}, {"address", "new.org"}});
  kav::platform::set_write_failure_for_tests(kav::play::servers_json_path(), {});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("os error"), std::string::npos) << answer.error();
  EXPECT_EQ(kav::test::read_text(kav::play::servers_json_path()), old);
}

}  // namespace
