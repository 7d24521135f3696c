// A real direct start: the launcher installs a version whose client jar is the test game, with
// a Java runtime made from this machine's JDK served through the fake runtime manifest, starts
// it, and the game watcher follows it to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "accounts/store.h"
#include "fakes/fake_server.h"
#include "fakes/instances.h"
#include "fakes/mojang_world.h"
#include "fakes/recording_host.h"
#include "install/direct/install.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "play/direct.h"
#include "play/watch_loop.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MojangWorld;

const std::vector<std::string> odd_arguments{
    "with space", "back\\slash\\", "say \"hi\"", "", "Jörg ✓", "tab\there", "${unknown_key}", "${auth_player_name}"};

std::string hex(std::string_view s) { return test::to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// The world with the test game as client jar and this machine's runtime as the Linux runtime.
MojangWorld game_world() {
  MojangWorld world;
  const std::string jar = test::read_text(KAV_TEST_GAME_JAR);
  world.files[world.client_url()] = jar;
  world.version["downloads"]["client"]["sha1"] = test::sha1_hex(jar);
  world.version["downloads"]["client"]["size"] = jar.size();
  world.version["mainClass"] = "kavtest.Game";
  world.profile["mainClass"] = "kavtest.Game";
  Json game = Json::array({"--username", "${auth_player_name}", "--gameDir", "${game_directory}", "--uuid",
                           "${auth_uuid}", "--accessToken", "${auth_access_token}", "--version",
                           "${version_name}", "--assetIndex", "${assets_index_name}"});
  for (const auto& a : odd_arguments) game.push_back(a);
  game.push_back(Json::parse(
      R"({"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "${resolution_width}"]})"));
  world.version["arguments"]["game"] = game;

  Json entries = Json::object();
  const fs::path root = KAV_TEST_GAME_RUNTIME;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = test::generic_text(fs::relative(entry.path(), root));
    if (entry.is_symlink()) {
      entries[relative] = {{"type", "link"}, {"target", kav::platform::path_text(fs::read_symlink(entry.path()))}};
    } else if (entry.is_directory()) {
      entries[relative] = {{"type", "directory"}};
    } else {
      const std::string body = test::read_text(entry.path());
      const std::string url = "https://piston-data.mojang.com/v1/objects/runtime/linux/real/" + relative;
      world.files[url] = body;
      bool executable = (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      entries[relative] = {{"type", "file"},
                           {"executable", executable},
                           {"downloads", {{"raw", {{"url", url}, {"sha1", test::sha1_hex(body)}, {"size", body.size()}}}}}};
    }
  }
  world.runtime_manifests["linux"] = {{"files", entries}};
  return world;
}

class RealGame : public ::testing::Test {
 protected:
  void SetUp() override {
    world.serve(server);
    settings.ram_mb = 512;
    settings.jvm_args = "-Dkav.first=1 -Dkav.second=2";
  }
  void TearDown() override {
    if (pid) {
      if (auto t = platform::process_start_time(*pid)) platform::kill_process_tree(*pid, *t);
    }
  }

  fs::path instance() const { return core::instance_dir(mc); }

  void start(const std::string& scenario, std::optional<std::string> join = std::nullopt) {
    test::write_text(instance() / "scenario.txt", scenario);
    install::ProgressReporter progress(install_events, mc);
    auto plan = install::install_direct(platform::linux_target(), progress, mc, world.options.loader, settings, false);
    ASSERT_TRUE(plan) << plan.error();
    java_exe = plan->java_exe;
    auto started = play::launch_direct(platform::linux_target(), mc, *plan, settings, login, join);
    ASSERT_TRUE(started) << started.error();
    pid = *started;
    watcher = std::jthread([this](std::stop_token stop) { play::watch_games(host, {20ms, 20ms}, stop); });
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool started_event() {
    return wait_for([&] { return host.last("game-start").has_value(); });
  }
  void go() { test::write_text(instance() / "go", ""); }

  void expect_crash(const fs::path& report) {
    ASSERT_TRUE(wait_for([&] { return host.last("game-exit").has_value(); }));
    auto exit = *host.last("game-exit");
    EXPECT_EQ(exit["crashed"], true);
    EXPECT_EQ(exit["crash_report"], kav::platform::path_text(report));
    EXPECT_EQ(exit["last_lines"][0], "[main/INFO]: loading");
    // A crashed game brings the window back even when the launcher did not start it (just after
    // the event).
    EXPECT_TRUE(wait_for([&] { return !host.calls().empty(); }, 10s));
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"restore"}));
  }

  std::vector<std::string> recorded_args() {
    std::vector<std::string> out;
    std::string text = test::read_text(instance() / "game-out" / "args.txt");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  // Java 17 cannot load a class path entry whose path holds a character beyond U+FFFF (decoding
  // the entry's URL fails), so the game's home keeps the letter outside ASCII and the CJK name but
  // not the emoji.
  test::TempHome home{"J\u00f6rg-\u5c71\u7530"};
  // The game reads its argument file in the system's encoding.
  test::ScopedEnv utf8{"LC_ALL", "C.UTF-8"};
  test::FakeServer server{MojangWorld::hosts()};
  MojangWorld world = game_world();
  std::string mc = world.options.mc;
  core::Settings settings;
  play::GameLogin login{"Steve", "0123456789abcdef0123456789abcdef", "token with \"quotes\"", "2535", "msa"};
  test::RecordingEventSink install_events;
  test::RecordingGameHost host;
  std::optional<std::uint32_t> pid;
  fs::path java_exe;
  std::jthread watcher;
};

TEST_F(RealGame, TheGameGetsEveryArgumentIntactAndItsLogArrivesInOrderUntilACleanEndClosesTheLauncher) {
  ASSERT_TRUE(core::save_settings([] {
    core::Settings s;
    s.after_launch = "close";
    return s;
  }()));
  settings.after_launch = "close";
  host.state_.launched = true;
  start("clean", "play.example.net");
  ASSERT_TRUE(started_event());
  EXPECT_EQ(java_exe, core::meta_dir() / "runtime" / "java-runtime-delta" / "bin" / "java");
  EXPECT_EQ(to_text(*host.last("game-start")), to_text(OrderedJson{{"mc", mc}, {"pid", *pid}}));
  // The window is hidden just after the event.
  EXPECT_TRUE(wait_for([&] { return !host.calls().empty(); }, 10s));
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"hide"}));

  // How the game was started, as the game itself saw it.
  ASSERT_TRUE(wait_for([&] { return fs::exists(instance() / "game-out" / "java-home.txt"); }));
  EXPECT_EQ(test::read_text(instance() / "game-out" / "cwd.txt"), kav::platform::path_text(instance()));
  EXPECT_EQ(platform::path_from_text(test::read_text(instance() / "game-out" / "java-home.txt")),
            core::meta_dir() / "runtime" / "java-runtime-delta");
  std::string classpath = test::read_text(instance() / "game-out" / "classpath.txt");
  EXPECT_TRUE(classpath.ends_with(":" + kav::platform::path_text(core::versions_dir() / kav::platform::path_from_text(mc) / kav::platform::path_from_text(mc + ".jar")))) << classpath;
  std::vector<std::string> expected;
  for (std::string a : {"--username", "Steve", "--gameDir"}) expected.push_back(a);
  expected.push_back(kav::platform::path_text(instance()));
  for (std::string a : {"--uuid", "0123456789abcdef0123456789abcdef", "--accessToken", "token with \"quotes\"",
                        "--version", "fabric-loader-0.16.9-1.21.4", "--assetIndex", "19"})
    expected.push_back(a);
  for (const auto& a : odd_arguments) expected.push_back(a == "${auth_player_name}" ? "Steve" : a);
  for (std::string a : {"--width", "1280", "--quickPlayMultiplayer", "play.example.net"}) expected.push_back(a);
  std::vector<std::string> expected_hex;
  for (const auto& a : expected) expected_hex.push_back(hex(a));
  EXPECT_EQ(recorded_args(), expected_hex);
  struct stat st {};
  ASSERT_EQ(::stat((instance() / "launch.args").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  go();
  ASSERT_TRUE(wait_for([&] { return host.exit_code().has_value(); })) << "the launcher was not closed";
  EXPECT_EQ(host.exit_code(), 0);
  EXPECT_FALSE(host.last("game-exit"));
  auto lines = host.log_lines();
  ASSERT_EQ(lines.size(), 2u + 46'000u + 1u);
  EXPECT_EQ(lines[0], "[main/INFO]: crlf line");
  EXPECT_EQ(lines[1], "[main/INFO]: half and rest");
  for (std::size_t i = 0; i < 46'000; i += 997) EXPECT_TRUE(lines[2 + i].starts_with("burst " + std::string(5 - std::to_string(i).size(), '0') + std::to_string(i))) << i;
  EXPECT_EQ(lines.back(), "[Render thread/INFO]: Stopping!");
  // The game's own output went to the output log.
  EXPECT_EQ(test::read_text(instance() / "logs" / "launcher-output.log"),
            "game output " + std::to_string(expected.size()) + "\n");
  auto names = host.names();
  EXPECT_EQ(names.front(), "game-start");
  EXPECT_FALSE(host.state_.running_game());
}

TEST_F(RealGame, ACrashReportMarksTheEndAsACrash) {
  start("crash");
  ASSERT_TRUE(started_event());
  go();
  expect_crash(instance() / "crash-reports" / "crash-2026-12-14_client.txt");
}

TEST_F(RealGame, AJavaCrashFileMarksTheEndAsACrashDespiteAStoppingLine) {
  start("hs_err");
  ASSERT_TRUE(started_event());
  go();
  expect_crash(instance() / kav::platform::path_from_text("hs_err_pid" + std::to_string(*pid) + ".log"));
}

TEST_F(RealGame, KillGameEndsTheGameAndTheProcessItStartedAndCountsAsAStop) {
  start("hang");
  ASSERT_TRUE(started_event());
  go();
  ASSERT_TRUE(wait_for([&] { return fs::exists(instance() / "game-out" / "child.pid"); }));
  std::this_thread::sleep_for(100ms);
  auto child = static_cast<std::uint32_t>(std::stoul(test::read_text(instance() / "game-out" / "child.pid")));
  ASSERT_TRUE(platform::process_start_time(child));

  shell::Result answer = std::unexpected("not answered");
  ASSERT_TRUE(shell::dispatch_command(shell::command_table(), {&host.state_, nullptr}, "kill_game", Json::object(),
                                      [&](shell::Result r) { answer = std::move(r); }));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(wait_for([&] { return host.last("game-exit").has_value(); }, 20s));
  EXPECT_EQ(host.last("game-exit").value()["crashed"], false);
  EXPECT_TRUE(wait_for([&] { return !platform::process_start_time(child); }, 10s)) << "the child survived";
}

// The whole launch command against the same world: an installed instance, a stored account and
// the direct start mode.
class LaunchCommand : public RealGame {
 protected:
  void SetUp() override {
    RealGame::SetUp();
    install::Installed record = test::installed_record(mc);
    record.fabric_loader = world.options.loader;
    test::install_instance(record);
    core::Settings s = settings;
    s.start_mode = "direct";
    s.auto_update = false;
    ASSERT_TRUE(core::save_settings(s));
    accounts::Account account{"0123456789abcdef0123456789abcdef", "Steve", "2535", "refresh", "token",
                              platform::unix_seconds() + 86'400, std::nullopt};
    ASSERT_TRUE(accounts::save_accounts({account}));
  }
  void TearDown() override {
    // The process of every start ends here, and the launcher has heard of each end before the
    // state it reports to goes away. A start just made may not be Java yet at the first look (a
    // busy machine), so the processes are looked for again while the ends are awaited.
    EXPECT_TRUE(wait_for([&] {
      for (std::uint32_t p : started_pids()) {
        if (auto t = platform::process_start_time(p)) platform::kill_process_tree(p, *t);
      }
      return exits() == started;
    }, 20s)) << "a start was not heard to end";
    std::this_thread::sleep_for(100ms);  // the reporting thread returns from the event
    RealGame::TearDown();
  }
  shell::Result launch() {
    shell::Result answer = std::unexpected("not answered");
    std::promise<void> done;
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), {&state, &events}, "launch", Json{{"mc", mc}},
                                        [&](shell::Result r) {
                                          answer = std::move(r);
                                          done.set_value();
                                        }));
    done.get_future().wait();
    if (answer) ++started;
    return answer;
  }
  std::size_t exits() const {
    std::size_t n = 0;
    for (const auto& [name, payload] : events.events()) n += name == "game-exit";
    return n;
  }
  // Java processes of this instance still alive.
  std::vector<std::uint32_t> started_pids() {
    std::vector<std::uint32_t> out;
    const std::string needle = kav::platform::path_text(instance()) + "/launch.args";
    for (const auto& p : platform::list_processes()) {
      if (!platform::is_java_program_name(p.name)) continue;
      auto line = platform::process_command_line(p.pid);
      if (line && line->find(needle) != std::string::npos) out.push_back(p.pid);
    }
    return out;
  }

  shell::AppState state;
  test::RecordingEventSink events;
  std::size_t started = 0;
};

TEST_F(LaunchCommand, TwoLaunchesBackToBackStartOneGame) {
  auto first = launch();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "direct");
  auto second = launch();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Minecraft läuft schon.");
  // The slot names the started process before the watcher has looked.
  auto running = state.running_game();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->mc, mc);
  EXPECT_NE(running->pid, 0u);
  EXPECT_EQ(started_pids(), std::vector<std::uint32_t>{running->pid});
  EXPECT_FALSE(state.busy);
  EXPECT_TRUE(state.launched);
}

TEST_F(LaunchCommand, AGameThatDiesAtOnceEndsAsACrashWithItsOwnOutput) {
  core::Settings s = core::read_settings();
  s.jvm_args = "-XX:+KavelnorNoSuchOption";
  ASSERT_TRUE(core::save_settings(s));
  auto answer = launch();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(wait_for([&] { return exits() == 1; }, 30s)) << "no game-exit";
  OrderedJson exit;
  for (const auto& [name, payload] : events.events())
    if (name == "game-exit") exit = payload;
  EXPECT_EQ(exit["mc"], mc);
  EXPECT_EQ(exit["crashed"], true);
  ASSERT_FALSE(exit["last_lines"].empty());
  EXPECT_NE(to_text(exit["last_lines"]).find("KavelnorNoSuchOption"), std::string::npos) << to_text(exit);
  EXPECT_FALSE(state.launched);
  EXPECT_FALSE(state.running_game());
  // The next start is not refused.
  s.jvm_args = "";
  ASSERT_TRUE(core::save_settings(s));
  auto again = launch();
  ASSERT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace kav
