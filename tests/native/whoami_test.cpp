// The player name that the launcher shows when nobody typed one in, through the real dispatcher.
#include "accounts/whoami.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/store.h"
#include "core/paths.h"
#include "core/settings.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav::accounts {
namespace {

namespace fs = std::filesystem;

class Whoami : public ::testing::Test {
 protected:
  // Through the real command table, as the window calls it.
  OrderedJson call() {
    shell::Result answer = std::unexpected("not answered");
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), {&state_, nullptr}, "whoami", Json::object(),
                                        [&](shell::Result r) { answer = std::move(r); }));
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(OrderedJson());
  }
  static OrderedJson found(const char* name) { return OrderedJson{{"name", name}, {"detected", true}}; }
  static OrderedJson none() { return OrderedJson{{"name", nullptr}, {"detected", true}}; }

  // Writes an instance's latest.log and gives it a last-write time `age` seconds in the past.
  static void write_log(const std::string& mc, std::string_view text, int age) {
    const fs::path log = core::instance_dir(mc) / "logs" / "latest.log";
    test::write_text(log, text);
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }

  test::TempHome home_;
  shell::AppState state_;
};

TEST_F(Whoami, TheSettingsNameComesFirstAndIsNotDetected) {
  core::Settings settings = core::read_settings();
  settings.player_name = "Typed_In";
  ASSERT_TRUE(core::save_settings(settings));
  ASSERT_TRUE(save_accounts({{"u", "Signed", "", "", "t", 0, std::nullopt}}));
  EXPECT_EQ(to_text(call()), R"({"name":"Typed_In","detected":false})");
}

TEST_F(Whoami, TheAccountNameComesBeforeTheLogs) {
  write_log("1.21.11", "[10:00:00] [Render thread/INFO]: Setting user: FromLog\n", 0);
  ASSERT_TRUE(save_accounts({{"u", "Signed", "", "", "t", 0, std::nullopt}}));
  EXPECT_EQ(call(), found("Signed"));
}

TEST_F(Whoami, TheNewestLogThatNamesAPlayerWins) {
  write_log("1.20.1", "[09:00:00] [Render thread/INFO]: Setting user: Older\n", 300);
  write_log("1.21.11", "[10:00:00] [Render thread/INFO]: Setting user: Newer\r\n", 10);
  write_log("1.21.4", "[11:00:00] [main/INFO]: no marker here\n", 0);
  fs::create_directories(core::instance_dir("1.19.4"));  // a fresh instance without logs
  test::write_text(core::instances_dir() / "stray.txt", "not an instance");
  EXPECT_EQ(call(), found("Newer"));
}

TEST_F(Whoami, NoInstancesOrNoNamesGiveNull) {
  EXPECT_EQ(call(), none());
  write_log("1.21.11", "Setting user: has blank\nSetting user: far-too-long-name-here\n", 0);
  EXPECT_EQ(call(), none());
}

TEST_F(Whoami, OnlyTheStartOfALogIsSearched) {
  std::string filler(256 * 1024 - 10, 'x');  // the limit cuts the marker
  write_log("1.21.11", filler + "\nSetting user: Late\n", 0);
  EXPECT_EQ(call(), none());
  write_log("1.21.11", std::string(1000, 'x') + "\nSetting user: Early\n" + filler, 0);
  EXPECT_EQ(call(), found("Early"));
}

TEST(LoggedPlayerName, TakesTheFirstUsableLine) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"[12:00:01] [Render thread/INFO]: Setting user: Alex_99\r\n", "Alex_99"},
      {"Setting user: two words\nSetting user: Second\n", "Second"},
      {"Setting user: has-hyphen\nSetting user: seventeen_chars_x\nSetting user: Ok\n", "Ok"},
      {"Setting user: First Setting user: Other\n", "First"},
      {"Setting user:   \t Padded \t\n", "Padded"},
      {"Setting user: \xff\xfe\nSetting user: After\n", "After"},
      {"Setting user:\n", std::nullopt},
      {"setting user: lower\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logged_player_name(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace kav::accounts
