#include "play/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "play/stats.h"
#include "play/watch_loop.h"
#include "shell/dispatcher.h"
#include "fakes/recording_host.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using play::FoundGame;
using play::GameWatcher;
using play::WatchedGame;

using FakeHost = test::RecordingGameHost;

void set_written(const fs::path& path, std::uint64_t unix_millis) {
  auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unix_millis));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

void append(const fs::path& path, std::string_view text) {
  std::string old = fs::exists(path) ? test::read_text(path) : "";
  test::write_text(path, old + std::string(text));
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(core::instance_dir(mc) / "logs"); }

  std::uint64_t now = 1'750'000'000'000;  // Unix milliseconds
  platform::ScopedClock clock{[this] { return now; }};
  test::TempHome home;
  FakeHost host;
  std::string mc = "1.21.4";
  std::optional<FoundGame> running;
  GameWatcher watcher{host, [this] { return running; }};

  fs::path log() const { return play::latest_log_path(mc); }
  void start(std::uint32_t pid = 4242) {
    running = FoundGame{pid, mc, 77};
    ASSERT_TRUE(watcher.poll());
  }
  void end() {
    running.reset();
    ASSERT_FALSE(watcher.poll());
  }
  void settings_after_launch(const std::string& value) {
    core::Settings s = core::read_settings();
    s.after_launch = value;
    ASSERT_TRUE(core::save_settings(s));
  }
};

// The watcher's thread lives as long as the program: a pass that throws (a file name that is not
// valid UTF-16, say) is reported and the next pass comes as usual; it never ends the program.
TEST(WatcherThread, APassThatThrowsIsReportedAndTheNextPassComes) {
  test::TempHome home;
  FakeHost host;
  std::atomic<int> passes{0};
  std::jthread thread([&](std::stop_token stop) {
    play::watch_games(host, {std::chrono::milliseconds(1), std::chrono::milliseconds(1)}, stop,
                      [&]() -> std::optional<play::FoundGame> {
                        if (++passes <= 3) throw std::runtime_error("a name that is not valid UTF-16");
                        return std::nullopt;
                      });
  });
  for (int i = 0; i < 1000 && passes < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  thread.request_stop();
  thread.join();
  EXPECT_GE(passes, 6);
}

// A stop request that meets the end of a sleep still ends the loop (a wait woken by a stop
// callback once hung for good there under Wine). Many short rounds make the meeting likely; the
// rounds run on a thread of their own so that a hang fails here instead of stalling the run.
TEST(WatcherThread, AStopRequestEndsTheLoopWhateverMomentItComesAt) {
  test::TempHome home;
  auto host = std::make_shared<FakeHost>();
  auto rounds = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([host, rounds, done] {
    for (; *rounds < 400; ++*rounds) {
      std::atomic<int> passes{0};
      std::jthread loop([&](std::stop_token stop) {
        play::watch_games(*host, {std::chrono::milliseconds(1), std::chrono::milliseconds(1)}, stop,
                          [&]() -> std::optional<play::FoundGame> {
                            ++passes;
                            return std::nullopt;
                          });
      });
      while (passes < 1 + *rounds % 3) std::this_thread::yield();
      loop.request_stop();
    }
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(test::scaled(std::chrono::seconds(60))), std::future_status::ready)
      << "round " << *rounds << " of 400 did not end within " << test::limit_text(std::chrono::seconds(60));
}

TEST(WatcherNames, TheVersionComesFromTheFirstValidNameBehindTheInstancesFolder) {
  const std::string inst = "/home/a/.kavelnor/instances";
  struct Case {
    std::string line;
    std::optional<std::string> mc;
  } cases[] = {
      {"java @" + inst + "/1.21.4/launch.args", "1.21.4"},
      {"java -cp " + inst + "\\1.20.1\\x.jar main", "1.20.1"},
      {"java " + inst + "/bad..name/x " + inst + "/1.19/y", "1.19"},
      {"java " + inst + "//1.21.4/x", std::nullopt},
      {"java " + inst + "\\\\1.21.4\\x", std::nullopt},
      {"java " + inst + "x/1.21.4", std::nullopt},
      {"java " + inst + "/1.21.4", "1.21.4"},
      {"java \"" + inst + "/1.21.4\" x", "1.21.4"},
      {"java " + inst + "/1.21.4;other", "1.21.4"},
      {"java " + inst + "/.hidden/x", std::nullopt},
      {"java " + inst, std::nullopt},
      {"java -jar game.jar", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(play::version_in_command_line(c.line, inst), c.mc) << c.line;
}

TEST(WatcherNames, JavaCrashFilesAreHsErrLogsInAnyCase) {
  struct Case {
    const char* name;
    bool crash;
  } cases[] = {{"hs_err_pid123.log", true}, {"HS_ERR_PID9.LOG", true}, {"hs_err_pid.log", true},
               {"hs_err_pid123.txt", false}, {"xhs_err_pid1.log", false}, {"hs_err.log", false}};
  for (const auto& c : cases) EXPECT_EQ(play::is_hs_err_file(c.name), c.crash) << c.name;
}

TEST_F(Watcher, LinesGoOutWhenTheirNewlineArrivesWithoutTrailingWhiteSpace) {
  test::write_text(log(), "");
  set_written(log(), now - 60'000);
  start();
  append(log(), "first\r\n   \nsec");
  watcher.poll();
  EXPECT_EQ(host.log_lines(), (std::vector<std::string>{"first"}));
  append(log(), "ond  \n\t indented\n");
  watcher.poll();
  append(log(), "bad \xff\xe2\x82 byte\n");
  watcher.poll();
  EXPECT_EQ(host.log_lines(),
            (std::vector<std::string>{"first", "second", "\t indented", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"}));
}

TEST_F(Watcher, AnOldLogIsReadOnlyFromItsEndAndAFreshOneFromUpTo512KiBBeforeIt) {
  const std::string big(2 * 1024 * 1024 - 6, 'x');
  struct Case {
    std::int64_t age_millis;
    std::size_t lines;
  } cases[] = {{20'000, 0}, {5'000, 1}, {-3'000, 1}};
  for (const auto& c : cases) {
    test::write_text(log(), big + "\nlast\n");
    set_written(log(), now - c.age_millis);
    FakeHost fresh_host;
    GameWatcher w(fresh_host, [this] { return FoundGame{1, mc, 1}; });
    ASSERT_TRUE(w.poll());
    auto lines = fresh_host.log_lines();
    ASSERT_EQ(lines.size(), c.lines * 2) << c.age_millis;
    if (c.lines) {
      // The tail began 512 KiB before the end, in the middle of the long line, which goes out
      // cut at the line limit.
      EXPECT_EQ(lines[0], std::string(play::log_line_limit, 'x'));
      EXPECT_EQ(lines[1], "last");
    }
  }
}

TEST_F(Watcher, ALongLineGoesOutCutAtTheLimitAndTheRestOfItIsPassedOver) {
  const std::size_t limit = play::log_line_limit;
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  while (accents.size() < limit + 10) accents += e_acute;
  // The cut falls inside a two-byte letter when the line starts with one byte more.
  std::string shifted = "a" + accents;
  std::string shifted_cut = "a";
  while (shifted_cut.size() + 2 <= limit) shifted_cut += e_acute;
  struct Case {
    const char* what;
    std::vector<std::string> writes;  // appended one per pass
    std::vector<std::string> lines;
  } cases[] = {
      {"a 40 MB line without newline",
       {std::string(40'000'000, 'x'), "y tail\nnext\n"},
       {std::string(limit, 'x'), "next"}},
      {"a long line that arrives whole", {std::string(limit + 1, 'z') + "\nafter\n"}, {std::string(limit, 'z'), "after"}},
      {"a line of exactly the limit", {std::string(limit, 'w') + "\n"}, {std::string(limit, 'w')}},
      {"a long line that grows over passes",
       {std::string(limit - 5, 'v'), "vvvvvvvvvv", "vvv\nshort\n"},
       {std::string(limit, 'v'), "short"}},
      {"the cut keeps whole letters", {shifted + "\n"}, {shifted_cut}},
  };
  for (const auto& c : cases) {
    test::write_text(log(), "");
    set_written(log(), now - 60'000);
    FakeHost h;
    play::WatchedGame game;
    for (const std::string& w : c.writes) {
      append(log(), w);
      play::tail_latest_log(h.events(), game, log());
      EXPECT_LE(game.partial.size(), limit) << c.what;
    }
    // A read takes at most 4 MiB: the later passes catch up.
    for (int pass = 0; pass < 12; ++pass) play::tail_latest_log(h.events(), game, log());
    EXPECT_EQ(game.offset, fs::file_size(log())) << c.what;
    EXPECT_EQ(h.log_lines(), c.lines) << c.what;
    EXPECT_LE(game.lines.size(), c.lines.size()) << c.what;
  }
}

TEST_F(Watcher, ACleanStopIsJudgedFromTheEndOfALogThatGrewBeyondOneRead) {
  test::write_text(log(), "");
  set_written(log(), now - 60'000);
  start();
  // 12 MiB without a newline, then the game's last lines: three reads' worth before the end.
  append(log(), std::string(12 * 1024 * 1024, 'q') + "\n[Server thread/INFO]: Saving\n[Server thread/INFO]: Stopping!\n");
  end();
  auto exit = host.last("game-exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["crashed"], false);
  ASSERT_FALSE((*exit)["last_lines"].empty());
  EXPECT_EQ((*exit)["last_lines"].back(), "[Server thread/INFO]: Stopping!");
  for (const auto& line : (*exit)["last_lines"]) EXPECT_LE(line.get<std::string>().size(), play::log_line_limit);
}

TEST_F(Watcher, AReplacedLogIsReadFromItsStart) {
  test::write_text(log(), "old run line\n");
  set_written(log(), now - 60'000);
  start();
  test::write_text(log(), "new run\n");
  watcher.poll();
  EXPECT_EQ(host.log_lines(), (std::vector<std::string>{"new run"}));
}

TEST_F(Watcher, ABurstCatchesUpOverSeveralPassesAndTheLastLinesAreKept) {
  test::write_text(log(), "");
  set_written(log(), now - 60'000);
  start();
  std::string burst;
  const std::string filler(99, 'y');
  for (int i = 0; i < 50'000; ++i) burst += filler + "\n";  // 5,000,000 bytes
  burst += "end\n";
  append(log(), burst);
  watcher.poll();
  EXPECT_EQ(host.log_lines().size(), 4 * 1024 * 1024 / 100);
  watcher.poll();
  auto lines = host.log_lines();
  EXPECT_EQ(lines.size(), 50'001u);
  EXPECT_EQ(lines.back(), "end");
  end();
  auto exit = host.last("game-exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["last_lines"].size(), 40u);
  EXPECT_EQ((*exit)["last_lines"].back(), "end");
}

TEST_F(Watcher, TheEndIsJudgedFromStoppingInTheLast40LinesAndFromCrashReports) {
  struct Case {
    const char* what;
    std::size_t stopping_from_end;  // 0: no "Stopping!" line
    const char* report;             // a file written after the start, relative to the instance
    bool killed;
    bool crashed;
  } cases[] = {
      {"stopping as the 40th line from the end", 40, nullptr, false, false},
      {"stopping as the 41st line from the end", 41, nullptr, false, true},
      {"no stopping line", 0, nullptr, false, true},
      {"a crash report despite stopping", 1, "crash-reports/crash-1.TXT", false, true},
      {"a Java crash file", 1, "hs_err_pid77.log", false, true},
      {"a Java crash text is no crash file", 1, "hs_err_pid77.txt", false, false},
      {"stopped by the user with a report", 0, "crash-reports/crash-2.txt", true, false},
  };
  for (const auto& c : cases) {
    test::TempHome fresh;
    FakeHost h;
    std::optional<FoundGame> game = FoundGame{5, mc, 1};
    GameWatcher w(h, [&] { return game; });
    fs::create_directories(core::instance_dir(mc) / "logs");
    test::write_text(log(), "");
    set_written(log(), now - 60'000);
    ASSERT_TRUE(w.poll());
    std::string text;
    for (std::size_t i = 60; i > 0; --i) text += (i == c.stopping_from_end ? "[Render] Stopping!" : "line") + std::string("\n");
    append(log(), text);
    if (c.report) test::write_text(core::instance_dir(mc) / kav::platform::path_from_text(c.report), "boom");
    if (c.killed) h.state_.stopped_by_user = true;
    game.reset();
    w.poll();
    auto exit = h.last("game-exit");
    ASSERT_TRUE(exit) << c.what;
    EXPECT_EQ((*exit)["crashed"], c.crashed) << c.what;
    if (c.report && std::string(c.report) != "hs_err_pid77.txt")
      EXPECT_EQ((*exit)["crash_report"], kav::platform::path_text(core::instance_dir(mc) / kav::platform::path_from_text(c.report).make_preferred())) << c.what;
    else
      EXPECT_TRUE((*exit)["crash_report"].is_null()) << c.what;
    EXPECT_FALSE(h.state_.stopped_by_user) << c.what;
  }
}

TEST_F(Watcher, CrashReportsBeforeTheStartDoNotCountAndTheNewestWins) {
  const fs::path reports = core::instance_dir(mc) / "crash-reports";
  test::write_text(reports / "old.txt", "");
  set_written(reports / "old.txt", now - 1);
  EXPECT_FALSE(play::find_crash_report(core::instance_dir(mc), now));
  test::write_text(reports / "a.txt", "");
  test::write_text(reports / "b.txt", "");
  test::write_text(reports / "c.log", "");
  set_written(reports / "a.txt", now + 5'000);
  set_written(reports / "b.txt", now + 2'000);
  set_written(reports / "c.log", now + 9'000);
  EXPECT_EQ(play::find_crash_report(core::instance_dir(mc), now), reports / "a.txt");
}

TEST_F(Watcher, EventsComeInOrderAndTheSlotFollowsTheGame) {
  test::write_text(log(), "booting\n");
  start(99);
  EXPECT_EQ(host.state_.running_game_version(), mc);
  append(log(), "playing\n");
  watcher.poll();
  end();
  EXPECT_FALSE(host.state_.running_game());
  EXPECT_EQ(host.names(), (std::vector<std::string>{"game-start", "game-log", "game-log", "game-exit"}));
  EXPECT_EQ(to_text(host.events_.events()[0].second), R"({"mc":"1.21.4","pid":99})");
  EXPECT_EQ(to_text(*host.last("game-exit")),
            R"({"mc":"1.21.4","crashed":true,"crash_report":null,"last_lines":["booting","playing"]})");
}

#ifndef _WIN32  // Windows has no named pipes in the file system
// A pipe, or a link to one, in place of latest.log or of a crash report never holds the watcher:
// there is simply no log to show, and the report is named as the game left it.
TEST_F(Watcher, APipeInPlaceOfTheLogOrAReportIsNotWaitedOn) {
  const fs::path pipe = core::instance_dir(mc) / "pipe";
  test::make_fifo(pipe);
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "link to a pipe" : "pipe");
    fs::remove(log());
    if (linked) fs::create_symlink(pipe, log());
    else test::make_fifo(log());
    const fs::path report = core::instance_dir(mc) / "crash-reports" / "crash.txt";
    fs::remove(report);
    const auto before = host.names().size();
    EXPECT_TRUE(test::returns_promptly(
        [&] {
          running = FoundGame{4242, mc, 77};
          watcher.poll();
          watcher.poll();
          if (linked) fs::create_symlink(pipe, report);
          else test::make_fifo(report);
          set_written(report, now + 1);
          running.reset();
          watcher.poll();
        },
        {pipe, log(), report}));
    const auto names = host.names();
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end()),
              (std::vector<std::string>{"game-start", "game-exit"}));
    EXPECT_EQ(to_text(*host.last("game-exit")),
              R"({"mc":"1.21.4","crashed":true,"crash_report":")" + kav::platform::path_text(report) + R"(","last_lines":[]})");
  }
}
#endif

TEST_F(Watcher, WhenTheWatchedProcessDiesTheSlotTakesTheStillRunningOne) {
  start(10);
  running = FoundGame{11, "1.20.1", 500};
  watcher.poll();
  auto slot = host.state_.running_game();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->pid, 11u);
  EXPECT_EQ(slot->start_time, 500u);
  EXPECT_EQ(slot->mc, mc);  // still the watched game's instance
  EXPECT_EQ(host.names(), (std::vector<std::string>{"game-start"}));
}

TEST_F(Watcher, PlayTimeCountsWholeSecondsOfAtLeastOne) {
  start();
  now += 900;
  end();
  EXPECT_EQ(play::load_stats().versions.at(mc).launches, 1u);
  EXPECT_EQ(play::load_stats().versions.at(mc).seconds, 0u);
  start();
  now += 5'999;
  end();
  EXPECT_EQ(play::load_stats().versions.at(mc).launches, 2u);
  EXPECT_EQ(play::load_stats().versions.at(mc).seconds, 5u);
}

TEST_F(Watcher, TheAfterLaunchSettingActsOnlyOnAGameTheLauncherStarted) {
  struct Case {
    const char* after;
    bool launched;
    bool clean;
    std::vector<std::string> calls;
    bool exits;
  } cases[] = {
      {"close", true, true, {"hide"}, true},
      {"close", true, false, {"hide", "restore"}, false},
      {"minimize", true, true, {"minimize", "restore"}, false},
      {"keep", true, true, {"restore"}, false},
      {"close", false, true, {}, false},
      {"minimize", false, false, {"restore"}, false},
  };
  for (const auto& c : cases) {
    test::TempHome fresh;
    settings_after_launch(c.after);
    FakeHost h;
    h.state_.launched = c.launched;
    std::optional<FoundGame> game = FoundGame{5, mc, 1};
    GameWatcher w(h, [&] { return game; });
    fs::create_directories(core::instance_dir(mc) / "logs");
    ASSERT_TRUE(w.poll());
    EXPECT_FALSE(h.state_.launched);
    if (c.clean) test::write_text(log(), "Stopping!\n");
    game.reset();
    w.poll();
    std::string what = std::string(c.after) + (c.launched ? " launched" : " by hand") + (c.clean ? " clean" : " crash");
    EXPECT_EQ(h.calls(), c.calls) << what;
    EXPECT_EQ(h.exit_code(), c.exits ? std::optional<int>(0) : std::nullopt) << what;
    EXPECT_EQ(h.last("game-exit").has_value(), !c.exits) << what;
  }
}

TEST_F(Watcher, WithoutAMainWindowNothingIsChanged) {
  settings_after_launch("minimize");
  host.window = false;
  host.state_.launched = true;
  start();
  end();
  EXPECT_TRUE(host.calls().empty());
}

// --- real processes -----------------------------------------------------------------------------

#ifndef _WIN32  // a shell standing in for Java; the Windows layer's tests start a stand-in javaw.exe
// A process named "java" whose command line names an instance folder, with a child of its own.
struct FakeGameProcess {
  explicit FakeGameProcess(const fs::path& dir, const std::string& instance_arg) {
    fs::create_directories(dir);
    fs::create_symlink("/bin/sh", dir / "java");
    auto out = platform::open_game_output(dir / "out.log");
    EXPECT_TRUE(out);
    auto started = platform::start_game_process(
        dir / "java", {"-c", "sleep 600 & echo $! > child.pid; wait", "game", instance_arg}, dir, std::move(*out));
    EXPECT_TRUE(started) << started.error();
    pid = *started;
    for (int i = 0; i < 250 && !fs::exists(dir / "child.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child = static_cast<std::uint32_t>(std::stoul(test::read_text(dir / "child.pid")));
  }
  ~FakeGameProcess() {
    if (auto t = platform::process_start_time(pid)) platform::kill_process_tree(pid, *t);
  }
  std::uint32_t pid = 0;
  std::uint32_t child = 0;
};

bool alive(std::uint32_t pid) { return platform::process_start_time(pid).has_value(); }

bool gone_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !alive(pid);
}

TEST_F(Watcher, ARealJavaProcessIsFoundUnderTheInstanceFolderAsSpelledOnDisk) {
  fs::create_directories(core::instance_dir("Fabric-1.21"));
  FakeGameProcess game(home.root() / "bin", kav::platform::path_text(core::instance_dir("Fabric-1.21")) + "/launch.args");
  auto found = play::find_game_process();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, game.pid);
  EXPECT_EQ(found->mc, "Fabric-1.21");
  EXPECT_EQ(found->start_time, platform::process_start_time(game.pid));
}
#endif

#ifndef _WIN32  // a shell standing in for Java; the Windows layer's tests start a stand-in javaw.exe
TEST_F(Watcher, KillGameEndsTheWholeTreeOnlyWhenTheStartTimeMatches) {
  FakeGameProcess game(home.root() / "bin", "x");
  shell::AppState state;
  state.set_running_game(shell::RunningGame{game.pid, mc, *platform::process_start_time(game.pid) + 1});
  auto answer = play::kill_game(state);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(alive(game.pid)) << "a process with another start time was ended";
  EXPECT_TRUE(alive(game.child));

  state.set_running_game(shell::RunningGame{game.pid, mc, *platform::process_start_time(game.pid)});
  state.stopped_by_user = false;
  shell::Result result = std::unexpected("not answered");
  ASSERT_TRUE(shell::dispatch_command(shell::command_table(), {&state, nullptr}, "kill_game", Json::object(),
                                      [&](shell::Result r) { result = std::move(r); }));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(state.stopped_by_user);
  EXPECT_TRUE(gone_within(game.pid, std::chrono::seconds(5)));
  EXPECT_TRUE(gone_within(game.child, std::chrono::seconds(5)));
}
#endif

TEST_F(Watcher, KillGameWithoutAGameDoesNothing) {
  shell::AppState state;
  auto answer = play::kill_game(state);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(state.stopped_by_user);
  // A start whose process does not exist yet: nothing to end, and its end is no stop by the user.
  ASSERT_NE(state.claim_game_start(mc), 0u);
  ASSERT_TRUE(play::kill_game(state));
  EXPECT_FALSE(state.stopped_by_user);
}

TEST_F(Watcher, AStartThatEndedUnseenIsReportedOnceAsACrashWithTheGamesOwnOutput) {
  shell::AppState state;
  test::RecordingEventSink events;
  std::string output;
  for (int i = 1; i <= 50; ++i) output += "out " + std::to_string(i) + "\n";
  output += "Error: Could not create the Java Virtual Machine.\r\n";
  test::write_text(core::instance_dir(mc) / "logs" / "launcher-output.log", output);
  const auto claim = state.claim_game_start(mc);
  state.launched = true;
  play::report_unseen_end(state, events, mc, claim, now - 1000);
  const auto recorded = events.events();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& [name, exit] = recorded[0];
  EXPECT_EQ(name, "game-exit");
  EXPECT_EQ(exit["mc"], mc);
  EXPECT_EQ(exit["crashed"], true);
  EXPECT_TRUE(exit["crash_report"].is_null());
  ASSERT_EQ(exit["last_lines"].size(), 40u);
  EXPECT_EQ(exit["last_lines"][0], "out 12");
  EXPECT_EQ(exit["last_lines"][39], "Error: Could not create the Java Virtual Machine.");
  EXPECT_FALSE(state.launched);
  EXPECT_FALSE(state.running_game());

  // Found by the watcher first: the watcher reports the end, the start says nothing.
  const auto seen = state.claim_game_start(mc);
  state.set_running_game(shell::RunningGame{9, mc, 3});
  state.launched = false;
  play::report_unseen_end(state, events, mc, seen, now);
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_TRUE(state.running_game());
}

}  // namespace
}  // namespace kav
