// Two launcher processes on one home: each of their updates of a record lands, and a reader in a
// third place never sees a record half written. A launcher that holds the records lock for good
// keeps no other from starting and reading, and a lock file that cannot be taken stops every write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "platform/native_path.h"
#include "play/servers.h"
#include "shell/config.h"
#include "shell/setup.h"
#include "testkit.h"

namespace kav {
namespace {

constexpr int servers_per_launcher = 100;

std::string address(const std::string& launcher, int i) {
  return "l" + launcher + "-" + std::to_string(i) + ".example";
}

// The children's writes wait as long as a busy machine needs: a write's hold includes its flush to
// disk, which a long import beside it can stretch past the product's few seconds. What these tests
// look at is that no write is lost, not how long one waits (a test below checks the bound itself).
void wait_long_for_the_lock() {
  using namespace std::chrono_literals;
  core::set_records_lock_wait(test::scaled(60s));
}

// One launcher's part, run in a process of its own by the test below.
TEST(TwoLaunchers, DISABLED_AddServers) {
  const char* launcher = std::getenv("KAV_TEST_CHILD");
  ASSERT_NE(launcher, nullptr);
  wait_long_for_the_lock();
  for (int i = 0; i < servers_per_launcher; ++i) {
    auto reply = test::call_command("server_add", {{"name", "n"}, {"address", address(launcher, i)}});
    ASSERT_TRUE(reply) << reply.error();
  }
}

TEST(TwoLaunchers, OnOneHomeLoseNoUpdateAndNoReaderSeesAPartialRecord) {
  test::TempHome home;
  // The home and its list are there, as after any first start.
  ASSERT_TRUE(play::save_servers(play::default_servers()));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done) {
      auto text = core::read_file(play::servers_json_path(), core::record_limit);
      if (!text) continue;
      ++reads;
      const Json list = Json::parse(*text, nullptr, false);
      if (!list.is_array() || list.size() < play::default_servers().size()) ++partial;
#ifdef _WIN32
      // Wine's rename waits until no reader holds the target open (Windows replaces it regardless):
      // the reader leaves it gaps.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
    }
  });
  const std::vector<int> codes = test::run_test_in_children("TwoLaunchers.DISABLED_AddServers", 2);
  done = true;
  reader.join();

  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  const play::ServerList servers = play::load_servers();
  EXPECT_EQ(servers.size(), play::default_servers().size() + 2 * servers_per_launcher);
  for (const std::string launcher : {"0", "1"}) {
    for (int i = 0; i < servers_per_launcher; ++i)
      EXPECT_TRUE(play::find_server(servers, address(launcher, i))) << address(launcher, i);
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(partial, 0);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a test and its child processes leave each other signs: beside the launcher home, which
// both find through the same environment.
fs::path meeting_place() { return core::launcher_home().parent_path() / "meeting"; }

// The other launcher: takes the records lock, says so, and keeps it until it is told to let go.
TEST(TwoLaunchers, DISABLED_HoldTheLockUntilTold) {
  ASSERT_NE(std::getenv("KAV_TEST_CHILD"), nullptr);
  auto lock = core::RecordsLock::take();
  ASSERT_TRUE(lock) << lock.error();
  test::write_text(meeting_place() / "holding", "");
  // Only a bound against a parent that failed and never says so.
  const auto until = std::chrono::steady_clock::now() + 5min;
  while (!fs::exists(meeting_place() / "let-go") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
}

// Runs the holder in a process of its own for the life of the object, and makes it let go at the
// end whatever the test found.
class OtherLauncherHoldingTheLock {
 public:
  OtherLauncherHoldingTheLock() {
    fs::create_directories(meeting_place());
    runner_ = std::thread([this] { codes_ = test::run_test_in_children("TwoLaunchers.DISABLED_HoldTheLockUntilTold", 1); });
  }
  ~OtherLauncherHoldingTheLock() { let_go(); }
  bool holding() const {
    const auto until = std::chrono::steady_clock::now() + test::scaled(30s);
    while (!fs::exists(meeting_place() / "holding")) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::vector<int> let_go() {
    if (runner_.joinable()) {
      test::write_text(meeting_place() / "let-go", "");
      runner_.join();
    }
    return codes_;
  }

 private:
  std::thread runner_;
  std::vector<int> codes_;
};

// Whether a call run on a thread of its own came back within `limit`. One that did not comes back
// once the holder lets go, so a failing test still ends.
bool answers_within(std::future<void>& done, std::chrono::milliseconds limit) {
  return done.wait_for(test::scaled(limit)) == std::future_status::ready;
}

TEST(TwoLaunchers, WhileAnotherHoldsTheLockTheStartAndReadsGoOnAndWritesAnswerWithinTheBound) {
  test::TempHome home;
  test::LanguageGuard language;
  ASSERT_TRUE(play::save_servers(play::default_servers()));
  const std::string servers_before = test::read_text(play::servers_json_path());
  OtherLauncherHoldingTheLock other;
  ASSERT_TRUE(other.holding());

  std::future<void> start = std::async(std::launch::async, [] {
    auto started = shell::setup(shell::generate_context(), [](const platform::MainWindow&) {
      return std::expected<void, std::string>();
    });
    EXPECT_TRUE(started) << started.error();
  });
  if (!answers_within(start, 5s)) {
    other.let_go();
    FAIL() << "the start waited for the other launcher's lock";
  }

  for (const std::string read : {"servers_list", "get_language", "stats_get", "cape_library", "list_instances"}) {
    SCOPED_TRACE(read);
    std::future<void> answered = std::async(std::launch::async, [&] {
      auto reply = test::call_command(read, Json::object());
      EXPECT_TRUE(reply) << reply.error();
    });
    if (!answers_within(answered, 2s)) {
      other.let_go();
      FAIL() << "a read waited for the other launcher's lock";
    }
  }

  // Each write waits its bound, then says why it did nothing.
  constexpr auto bound = 400ms;
  core::set_records_lock_wait(bound);
  struct Restore {
    ~Restore() { core::set_records_lock_wait(3s); }
  } restore;
  const std::string busy =
      core::tr("Ein anderer Kavelnor Launcher ändert gerade deine Daten. Versuch es gleich noch einmal.");
  const std::vector<std::pair<std::string, Json>> writes = {
      {"server_add", {{"name", "n"}, {"address", "new.example"}}},
      {"server_remove", {{"address", "minehut.com"}}},
      {"set_language", {{"lang", "en"}}},
      {"cape_favorite", {{"key", "img:abc"}}},
  };
  for (const auto& [write, args] : writes) {
    SCOPED_TRACE(write);
    const auto began = std::chrono::steady_clock::now();
    std::future<void> answered = std::async(std::launch::async, [&] {
      auto reply = test::call_command(write, args);
      EXPECT_EQ(test::error_of(reply), busy);
    });
    if (!answers_within(answered, bound + 3s)) {
      other.let_go();
      FAIL() << "a write waited past its bound";
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, bound);
  }
  EXPECT_EQ(test::read_text(play::servers_json_path()), servers_before);

  EXPECT_EQ(other.let_go(), std::vector<int>{0});
  auto added = test::call_command("server_add", {{"name", "n"}, {"address", "new.example"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(play::find_server(play::load_servers(), "new.example"));
}

TEST(TwoLaunchers, BothLaunchersWritesLandWhileALongImportRuns) {
  test::TempHome home;
  ASSERT_TRUE(play::save_servers(play::default_servers()));
  const fs::path big = home.root() / "big.jar";
  test::write_text(big, "");
  test::make_sparse(big, 128u << 20);
  std::atomic<bool> done{false};
  std::atomic<int> imports{0};
  std::string import_error;
  std::thread importer([&] {
    while (!done) {
      auto reply = test::call_command("mods_import", {{"mc", "1.21.4"}, {"paths", {platform::path_text(big)}}});
      if (!reply) {
        import_error = reply.error();
        return;
      }
      ++imports;
    }
  });
  const std::vector<int> codes = test::run_test_in_children("TwoLaunchers.DISABLED_AddServers", 2);
  done = true;
  importer.join();

  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(import_error, "");
  EXPECT_GT(imports, 0);
  const play::ServerList servers = play::load_servers();
  EXPECT_EQ(servers.size(), play::default_servers().size() + 2 * servers_per_launcher);
  for (const std::string launcher : {"0", "1"}) {
    for (int i = 0; i < servers_per_launcher; ++i)
      EXPECT_TRUE(play::find_server(servers, address(launcher, i))) << address(launcher, i);
  }
}

constexpr int answered_adds = 60;

// One launcher's part: adds servers and writes down what each call answered.
TEST(TwoLaunchers, DISABLED_AddServersAndWriteDownTheAnswers) {
  const char* launcher = std::getenv("KAV_TEST_CHILD");
  ASSERT_NE(launcher, nullptr);
  wait_long_for_the_lock();
  std::string answers;
  for (int i = 0; i < answered_adds; ++i) {
    auto reply = test::call_command("server_add", {{"name", "n"}, {"address", address(launcher, i)}});
    answers += (reply ? "added " : "refused ") + address(launcher, i) + "\n";
    if (!reply) answers += reply.error() + "\n";
  }
  test::write_text(meeting_place() / platform::path_from_text("answers-" + std::string(launcher)), answers);
}

TEST(TwoLaunchers, ALockFileThatCannotBeTakenStopsEveryWriteWithAMessageAndIsLeftAsItIs) {
  struct Case {
    std::string name;
    // Puts the thing in the lock file's place; false when this system cannot make it.
    std::function<bool(const fs::path& lock, const fs::path& elsewhere)> make;
    std::function<void(const fs::path& lock, const fs::path& elsewhere)> unchanged;
  };
  const auto link_to = [](const fs::path& target, const fs::path& lock) {
    std::error_code error;
    fs::create_symlink(target, lock, error);
    return !error;
  };
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& lock, const fs::path&) { return fs::create_directory(lock); },
       [](const fs::path& lock, const fs::path&) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(lock)));
         EXPECT_TRUE(fs::is_empty(lock));
       }},
#ifndef _WIN32
      {"pipe",
       [](const fs::path& lock, const fs::path&) {
         test::make_fifo(lock);
         return true;
       },
       [](const fs::path& lock, const fs::path&) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(lock))); }},
#endif
      {"link to a file elsewhere",
       [&](const fs::path& lock, const fs::path& elsewhere) {
         test::write_text(elsewhere / "mine.txt", "a file of the player's");
         return link_to(elsewhere / "mine.txt", lock);
       },
       [](const fs::path& lock, const fs::path& elsewhere) {
         EXPECT_TRUE(fs::is_symlink(lock));
         EXPECT_EQ(fs::read_symlink(lock), elsewhere / "mine.txt");
         EXPECT_EQ(test::read_text(elsewhere / "mine.txt"), "a file of the player's");
       }},
      {"dangling link",
       [&](const fs::path& lock, const fs::path& elsewhere) { return link_to(elsewhere / "nothing-here", lock); },
       [](const fs::path& lock, const fs::path& elsewhere) {
         EXPECT_TRUE(fs::is_symlink(lock));
         EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "nothing-here")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    ASSERT_TRUE(play::save_servers(play::default_servers()));
    const fs::path lock = core::records_lock_path();
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(meeting_place());
    fs::remove(lock);
    if (!c.make(lock, elsewhere)) {
      std::cout << "skipped: this system cannot make a " << c.name << "\n";
      continue;
    }

    const std::vector<int> codes = test::run_test_in_children("TwoLaunchers.DISABLED_AddServersAndWriteDownTheAnswers", 2);
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const play::ServerList servers = play::load_servers();
    int answers = 0;
    for (const std::string launcher : {"0", "1"}) {
      std::istringstream lines(test::read_text(meeting_place() / platform::path_from_text("answers-" + launcher)));
      std::string line;
      while (std::getline(lines, line)) {
        ++answers;
        if (line.starts_with("added ")) {
          // An add that said it landed must be in the list.
          EXPECT_TRUE(play::find_server(servers, line.substr(6))) << line;
        } else {
          ASSERT_TRUE(line.starts_with("refused ")) << line;
          ASSERT_TRUE(std::getline(lines, line));
          EXPECT_NE(line.find("launcher.lock"), std::string::npos) << line;
        }
      }
    }
    EXPECT_EQ(answers, 2 * answered_adds);
    c.unchanged(lock, elsewhere);
  }
}

}  // namespace
}  // namespace kav
