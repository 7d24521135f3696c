#include "play/direct.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/paths.h"
#include "install/direct/mojang.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using install::Arg;
using install::Plain;
using install::Ruled;
using platform::windows_target;

Arg ruled(const char* rules, std::vector<std::string> value) {
  auto read = install::read_version_json(std::string(R"({"id":"x","libraries":[],"arguments":{"game":[{"rules":)") +
                                         rules + R"(,"value":"v"}],"jvm":[]}})");
  EXPECT_TRUE(read) << read.error();
  Ruled r = std::get<Ruled>(read->arguments->game.at(0));
  r.value = std::move(value);
  return r;
}

class DirectStart : public ::testing::Test {
 protected:
  DirectStart() {
    plan.java_exe = "/nonexistent/bin/java";
    plan.classpath = {"/m/lib/a.jar", "/m/client.jar"};
    plan.main_class = "net.fabricmc.Main";
    plan.version_id = "fabric-loader-0.16.9-1.21.4";
    plan.asset_index_id = "19";
    plan.jvm_arguments = {Plain{"-cp"}, Plain{"${classpath}"}, Plain{"-Dnatives=${natives_directory}"}};
    plan.game_arguments = {
        Plain{"--username"}, Plain{"${auth_player_name}"}, Plain{"--token"}, Plain{"${auth_access_token}"},
        ruled(R"([{"action":"allow","features":{"has_custom_resolution":true}}])",
              {"--width", "${resolution_width}", "--height", "${resolution_height}"}),
        Plain{"${unknown_key}/${version_name}"},
    };
    settings.ram_mb = 512;
    settings.jvm_args = "-Dfirst=1\u3000 -Dsecond=2";
    login = {"Steve", "0123456789abcdef0123456789abcdef", "secret-token", "2535", "msa"};
  }

  std::vector<std::string> args(const std::optional<std::string>& join = std::nullopt) {
    return play::build_arguments(windows_target(), mc, plan, settings, login, join);
  }

  test::TempHome home;
  std::string mc = "1.21.4";
  install::LaunchPlan plan;
  core::Settings settings;
  play::GameLogin login;
};

TEST_F(DirectStart, TheArgumentListFollowsTheFixedOrderWithTheTemplateFilledIn) {
  auto list = args();
  std::vector<std::string> expected{
      "-Xmx1024M", "-Xms1024M", "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M", "-Dstdout.encoding=UTF-8",
      "-Dstderr.encoding=UTF-8", "-Dfirst=1", "-Dsecond=2", "-cp", "/m/lib/a.jar;/m/client.jar",
      "-Dnatives=" + kav::platform::path_text(core::meta_dir() / "natives" / "1.21.4"), "net.fabricmc.Main", "--username", "Steve",
      "--token", "secret-token", "--width", "1280", "--height", "720",
      "${unknown_key}/fabric-loader-0.16.9-1.21.4"};
  EXPECT_EQ(list, expected);
}

TEST_F(DirectStart, FullscreenDropsTheSizeArgumentsAndAJoinAddressComesLast) {
  struct Case {
    bool fullscreen;
    std::uint32_t ram;
    std::optional<std::string> join;
    std::vector<std::string> tail;
  } cases[] = {
      {true, 6144, std::nullopt, {"${unknown_key}/fabric-loader-0.16.9-1.21.4", "--fullscreen"}},
      {true, 6144, "play.example.net:25600",
       {"--fullscreen", "--quickPlayMultiplayer", "play.example.net:25600"}},
      {false, 512, "a.example", {"--height", "720", "${unknown_key}/fabric-loader-0.16.9-1.21.4",
                                 "--quickPlayMultiplayer", "a.example"}},
  };
  for (const auto& c : cases) {
    settings.fullscreen = c.fullscreen;
    settings.ram_mb = c.ram;
    auto list = args(c.join);
    EXPECT_EQ(list[0], "-Xmx" + std::to_string(std::max<std::uint32_t>(c.ram, 1024)) + "M");
    ASSERT_GE(list.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(list.end() - c.tail.size(), list.end()), c.tail);
    EXPECT_EQ(std::count(list.begin(), list.end(), "--width"), c.fullscreen ? 0 : 1);
  }
}

TEST_F(DirectStart, TheArgumentFileQuotesEveryArgumentOnItsOwnLine) {
  std::vector<std::string> list{"C:\\Users\\Jörg\\x", "with space", "say \"hi\"", "", "a\tb\nc\rd\fe\vf"};
  EXPECT_EQ(play::argument_file_text(list),
            "\"C:\\\\Users\\\\Jörg\\\\x\"\n\"with space\"\n\"say \\\"hi\\\"\"\n\"\"\n\"a\\tb\\nc\\rd\\fe\vf\"\n");
}

TEST_F(DirectStart, AJavaThatCannotStartLeavesNoArgumentFile) {
  auto started = play::launch_direct(windows_target(), mc, plan, settings, login, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Java ließ sich nicht starten: No such file or directory")) << started.error();
  EXPECT_FALSE(fs::exists(core::instance_dir(mc) / "launch.args"));
  // The output log was made anew and the natives folder exists all the same.
  EXPECT_TRUE(fs::exists(core::instance_dir(mc) / "logs" / "launcher-output.log"));
  EXPECT_TRUE(fs::is_directory(core::meta_dir() / "natives" / kav::platform::path_from_text(mc)));
}

TEST_F(DirectStart, AnUnwritableArgumentFileIsReportedAfterTheOutputLogWasTruncated) {
  test::write_text(core::instance_dir(mc) / "logs" / "launcher-output.log", "old output");
  fs::create_directories(core::instance_dir(mc) / "launch.args");  // a folder in its way
  test::write_text(core::instance_dir(mc) / "launch.args" / "x", "");
  auto started = play::launch_direct(windows_target(), mc, plan, settings, login, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Startdatei nicht schreibbar: ")) << started.error();
  EXPECT_EQ(test::read_text(core::instance_dir(mc) / "logs" / "launcher-output.log"), "");
}

TEST_F(DirectStart, TheArgumentFileIsPrivateAndGoesAfterItsLifetimeOrAtTheProgramsEnd) {
  plan.java_exe = test::quick_program();
  const fs::path file = core::instance_dir(mc) / "launch.args";
  {
    play::ScopedStartFileLifetime lifetime(std::chrono::milliseconds(300));
    ASSERT_TRUE(play::launch_direct(windows_target(), mc, plan, settings, login, std::nullopt));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_NE(test::read_text(file).find("\"secret-token\"\n"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(fs::exists(file));
  }
  play::ScopedStartFileLifetime lifetime(std::chrono::hours(1));
  ASSERT_TRUE(play::launch_direct(windows_target(), mc, plan, settings, login, std::nullopt));
  EXPECT_TRUE(fs::exists(file));
  play::remove_pending_start_files();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kav
