#include "play/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "accounts/store.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/settings.h"
#include "install/fabric.h"
#include "install/instance.h"
#include "platform/clock.h"
#include "platform/spawn.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// An instance whose record the install flow takes as it is (no network).
void install_instance(const std::string& mc) {
  install::Installed record{mc, "1.4.0", "kavelnor-1.4.0.jar", "0.16.9", "0.110.0", "fabric-api-0.110.0.jar", 21};
  test::write_text(core::mods_dir(mc) / kav::platform::path_from_text(record.kavelnor_file), "jar");
  test::write_text(core::mods_dir(mc) / kav::platform::path_from_text(record.fabric_api_file), "jar");
  test::write_text(core::instance_dir(mc) / kav::platform::path_from_text(install::instance_record_name), install::installed_file_text(record));
  Json profile = {{"id", "fabric-loader-0.16.9-" + mc}, {"inheritsFrom", mc}, {"libraries", Json::array()}};
  test::write_text(install::fabric_cache_dir() / kav::platform::path_from_text("fabric-loader-0.16.9-" + mc + ".json"), profile.dump());
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current_language("de");
    install_instance(mc);
    settings.auto_update = false;
    save();
  }
  void TearDown() override { core::set_current_language(saved_language); }
  void save() { ASSERT_TRUE(core::save_settings(settings)); }

  shell::Result call(const Json& args) {
    std::promise<shell::Result> answer;
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), {&state, &events}, "launch", args,
                                        [&](shell::Result r) { answer.set_value(std::move(r)); }));
    return answer.get_future().get();
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& [name, p] : events.events())
      out.push_back(p["stage"].get<std::string>() + " " + std::to_string(p["done"].get<int>()) + "/" +
                    std::to_string(p["total"].get<int>()));
    return out;
  }
  // The official launcher where this build looks for it; starts are recorded, not made.
  void official_on_path(std::optional<std::string> open_error = std::nullopt) {
    official.emplace(home.root() / "bin");
    spawner.emplace([this, open_error](const platform::ProgramCall& c) -> std::expected<void, std::string> {
      opened.push_back(kav::platform::path_text(c.program));
      if (open_error) return std::unexpected(*open_error);
      return {};
    });
  }

  test::TempHome home;
  std::string mc = "1.21.4";
  core::Settings settings = core::default_settings();
  shell::AppState state;
  test::RecordingEventSink events;
  std::string saved_language = core::current_language();
  std::optional<test::ScopedOfficialLauncher> official;
  std::optional<platform::ScopedSpawner> spawner;
  std::vector<std::string> opened;
};

TEST_F(Launch, RefusesBeforeTouchingTheBusyFlag) {
  state.set_running_game(shell::RunningGame{7, "1.20.1", 1});
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"mc", "../x"}}, "Ungültige Version"},
      {{{"mc", "1.21.4"}}, "Minecraft läuft schon."},
  };
  for (const auto& c : cases) {
    state.busy = true;
    auto answer = call(c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(state.busy);
  }
  state.set_running_game(std::nullopt);
  auto empty_join = call({{"mc", mc}, {"join", ""}});
  ASSERT_FALSE(empty_join);
  EXPECT_EQ(empty_join.error(), "Ungültige Server-Adresse");
  auto busy = call({{"mc", mc}, {"join", nullptr}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Es läuft schon eine Installation. Warte kurz.");
  EXPECT_TRUE(state.busy);
}

TEST_F(Launch, ADirectStartWithoutAccountStopsAfterTheInstallAndClearsBothFlags) {
  auto answer = call({{"mc", mc}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Melde dich zuerst mit deinem Microsoft-Konto an.");
  EXPECT_FALSE(state.busy);
  EXPECT_FALSE(state.launched);
  EXPECT_EQ(core::read_settings().selected, mc);
  // fullscreen off and no options.txt: none is made.
  EXPECT_FALSE(fs::exists(core::instance_dir(mc) / "options.txt"));
}

TEST_F(Launch, TheFullscreenOptionIsWrittenOnlyWhenItChanges) {
  struct Case {
    const char* before;  // nullptr: no file
    bool fullscreen;
    const char* after;
  } cases[] = {
      {nullptr, true, "fullscreen:true\n"},
      {"fov:0.5\r\nfullscreen:true\r\n", true, "fov:0.5\r\nfullscreen:true\r\n"},  // unchanged bytes
      {"fov:0.5\nfullscreen:true\n", false, "fov:0.5\nfullscreen:false\n"},
      {"fov:0.5\r\n", false, "fov:0.5\r\n"},
  };
  const fs::path options = core::instance_dir(mc) / "options.txt";
  for (const auto& c : cases) {
    fs::remove(options);
    if (c.before) test::write_text(options, c.before);
    settings.fullscreen = c.fullscreen;
    save();
    ASSERT_FALSE(call({{"mc", mc}}));  // ends at the missing account
    EXPECT_EQ(test::read_text(options), c.after) << (c.before ? c.before : "(none)");
  }
}

TEST_F(Launch, TheOfficialModeWritesTheProfilesAndOpensTheLauncher) {
  settings.start_mode = "official";
  save();
  official_on_path();
  auto answer = call({{"mc", mc}, {"join", " play.example.net/ "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "official");
  EXPECT_EQ(opened, (std::vector<std::string>{kav::platform::path_text(official->program())}));
  EXPECT_TRUE(state.launched);
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(stages(), (std::vector<std::string>{"Profil 0/1", "Profil 1/1"}));
  auto profiles = Json::parse(test::read_text(core::minecraft_dir() / "launcher_profiles.json"));
  EXPECT_EQ(profiles["profiles"]["kavelnor"]["lastVersionId"], "kavelnor-1.21.4");
  // The join server, without its blanks and slash, is the game's first server.
  EXPECT_TRUE(fs::exists(core::instance_dir(mc) / "servers.dat"));
  auto game = shell::dispatch_command(shell::command_table(), {&state, &events}, "game_servers", Json{{"mc", mc}},
                                      [&](shell::Result r) {
                                        ASSERT_TRUE(r);
                                        EXPECT_EQ((*r)[0]["address"], "play.example.net");
                                      });
  EXPECT_TRUE(game);
}

TEST_F(Launch, AnOfficialLauncherThatDoesNotOpenLeavesNoLaunchedMark) {
  settings.start_mode = "anything";
  save();
  official_on_path("no such program");
  auto answer = call({{"mc", mc}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Der Minecraft Launcher ließ sich nicht öffnen: no such program");
  EXPECT_FALSE(state.launched);
  EXPECT_FALSE(state.busy);
}

TEST_F(Launch, TheOfficialModeNeedsTheOfficialLauncher) {
  settings.start_mode = "official";
  save();
  test::ScopedOfficialLauncher none(home.root() / "nothing", false);
  auto answer = call({{"mc", mc}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Der offizielle Minecraft Launcher ist nicht installiert. Lade ihn auf minecraft.net herunter und melde "
            "dich dort einmal an.");
  EXPECT_FALSE(state.busy);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace kav
