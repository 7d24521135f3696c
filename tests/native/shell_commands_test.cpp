#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/store.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "platform/local_path.h"
#include "platform/memory.h"
#include "platform/opener.h"
#include "platform/spawn.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::Json;
using kav::test::ScopedEnv;

class RecordingOpener final : public kav::platform::Opener {
 public:
  struct Call {
    std::string kind, target;
    bool operator==(const Call&) const = default;
  };
  std::expected<void, std::string> open_folder(const fs::path& p) override { return record("folder", kav::platform::path_text(p)); }
  std::expected<void, std::string> open_text_file(const fs::path& p) override { return record("text", kav::platform::path_text(p)); }
  std::expected<void, std::string> open_url(const std::string& u) override { return record("url", u); }
  std::expected<void, std::string> reveal(const fs::path& p) override { return record("reveal", kav::platform::path_text(p)); }

  std::vector<Call> calls;
  std::optional<std::string> failure;

 private:
  std::expected<void, std::string> record(std::string kind, std::string target) {
    calls.push_back({std::move(kind), std::move(target)});
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// GIO (the trash behind remove_instance) sees one home per process: the tests share it and start
// each from an empty launcher home.
struct OpenFileCase {
  std::string path;
  std::optional<fs::path> opens;
  std::string message;
};
const std::string only_reports = "Nur Berichte und Logs lassen sich öffnen";
const std::string not_in_game = "Datei liegt nicht im Spielordner";

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    kav::test::shared_home();
    fs::remove_all(kav::core::launcher_home());
    saved_language_ = kav::core::current_language();
    kav::core::set_current_language("de");
  }
  void TearDown() override { kav::core::set_current_language(saved_language_); }

  // Calls through the real command table, as the window does, and waits for the answer, which an
  // asynchronous command gives from its own thread.
  kav::shell::Result call(const std::string& name, const Json& args) {
    auto answered = std::make_shared<std::promise<kav::shell::Result>>();
    auto answer = answered->get_future();
    bool handled = kav::shell::dispatch_command(kav::shell::command_table(), {&state, nullptr}, name, args,
                                                [answered](kav::shell::Result r) { answered->set_value(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    if (!handled || answer.wait_for(kav::test::scaled(std::chrono::seconds(60))) != std::future_status::ready)
      return std::unexpected("not answered");
    return answer.get();
  }

  // Each path opens the file named (by its real path), or is refused with the message and opens
  // nothing.
  void expect_open_file(const std::vector<OpenFileCase>& cases) {
    for (const auto& c : cases) {
      opener.calls.clear();
      auto r = call("open_file", {{"path", c.path}});
      if (c.opens) {
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(opener.calls, (std::vector<RecordingOpener::Call>{{"text", kav::platform::path_text(*c.opens)}})) << c.path;
      } else {
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.message) << c.path;
        EXPECT_TRUE(opener.calls.empty()) << c.path;
      }
    }
  }

  kav::shell::AppState state;
  RecordingOpener opener;
  kav::platform::ScopedOpener use_opener{opener};
  kav::test::ScopedOfficialLauncher no_official{kav::test::shared_home().root() / "no-programs", false};
  std::string saved_language_;
};

TEST_F(ShellCommands, GetStateOfAFreshLauncher) {
  kav::platform::ScopedTotalMemory memory([] { return std::optional<std::uint64_t>(17179869184ull); });
  auto answer = call("get_state", {{"unrelated", true}});
  ASSERT_TRUE(answer) << answer.error();
  const kav::OrderedJson& s = *answer;
  EXPECT_TRUE(s["game"].is_null());
  EXPECT_TRUE(s["account"].is_null());
  EXPECT_TRUE(s["official"].is_null());
  EXPECT_EQ(s["dev"], false);
  EXPECT_EQ(s["direct"], "ready");
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["launcher_version"], "2.2.0");
  EXPECT_EQ(s["system_ram"], 16384);
  EXPECT_EQ(s["root"], kav::platform::path_text(kav::core::launcher_home()));
  EXPECT_EQ(s["settings"]["start_mode"], "direct");
  EXPECT_EQ(s["settings"].size(), 16u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "dev", "direct", "official", "game", "busy", "system_ram",
                                             "launcher_version", "account", "root"}));
}

TEST_F(ShellCommands, GetStateReportsMemoryInWholeMebibytes) {
  struct Case {
    std::optional<std::uint64_t> bytes;
    int mib;
  } cases[] = {{17179869184ull, 16384}, {17179869183ull, 16383}, {std::nullopt, 8192}};
  for (const auto& c : cases) {
    kav::platform::ScopedTotalMemory memory([&] { return c.bytes; });
    EXPECT_EQ((*call("get_state", {}))["system_ram"], c.mib);
  }
}

TEST_F(ShellCommands, GetStateShowsTheGameTheBusyFlagTheAccountAndTheOfficialLauncher) {
  state.set_running_game(kav::shell::RunningGame{4242, "1.21.11"});
  state.busy = true;
  ASSERT_TRUE(kav::accounts::save_accounts(
      {{"0123456789abcdef0123456789abcdef", "Steve", "x", "r", "secret-token", 9, std::nullopt},
       {"fedcba9876543210fedcba9876543210", "Alex", "x", "r", "t", 9, "https://skin"}}));
  kav::test::ScopedOfficialLauncher official(kav::test::shared_home().root() / "programs");

  auto s = *call("get_state", {});
  EXPECT_EQ(kav::to_text(s["game"]), R"({"pid":4242,"mc":"1.21.11"})");
  EXPECT_EQ(s["busy"], true);
  EXPECT_EQ(kav::to_text(s["account"]), R"({"uuid":"0123456789abcdef0123456789abcdef","name":"Steve","skin_url":null})");
  EXPECT_EQ(s["official"], "exe");
  EXPECT_EQ(kav::to_text(s).find("secret-token"), std::string::npos);
}

TEST_F(ShellCommands, RemoveInstanceMovesTheFolderToTheTrashUnlessItsGameRuns) {
  const fs::path folder = kav::core::instance_dir("1.21.11");
  // The trash may already hold a "1.21.11" (from another test in this program, or from test
  // programs running at once that share one trash, as under Wine), and then names this one apart
  // (GIO as "1.2.21.11"): it is found by its content, which names this program's own home.
  const std::string content = "jar of " + kav::platform::path_text(folder);
  kav::test::write_text(folder / "mods" / "kavelnor.jar", content);

  state.set_running_game(kav::shell::RunningGame{1, "1.21.11"});
  auto refused = call("remove_instance", {{"mc", "1.21.11"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Schließ zuerst Minecraft.");
  EXPECT_TRUE(fs::exists(folder));

  state.set_running_game(kav::shell::RunningGame{1, "1.20.1"});
  auto removed = call("remove_instance", {{"mc", "1.21.11"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_FALSE(fs::exists(folder));
  // Seen under Wine: a folder is deleted, not moved into Wine's trash (a file is moved, see the
  // Win32 layer's trash test), so where the folder went cannot be checked there.
  if (kav::test::running_under_wine())
    GTEST_SKIP() << "Wine deletes a folder instead of moving it into its trash";
  bool trashed = false;
  std::string seen;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kav::test::trash_files(), error)) {
    const fs::path jar = entry.path() / "mods" / "kavelnor.jar";
    seen += " [" + kav::platform::path_text(entry.path().filename()) + "]";
    if (fs::is_regular_file(jar) && kav::test::read_text(jar) == content)
      trashed = true;
  }
  EXPECT_TRUE(trashed) << "not in " << kav::test::trash_files() << ", which holds" << seen << " " << error.message();

  auto missing = call("remove_instance", {{"mc", "1.19.4"}});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());

  for (const char* bad : {"../x", "a/b", "", "1..2", "-1.0"}) {
    auto r = call("remove_instance", {{"mc", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Ungültige Version") << bad;
  }
}

TEST_F(ShellCommands, OpenFolderChoosesCreatesAndOpensTheFolder) {
  const fs::path home = kav::core::launcher_home();
  struct Case {
    Json args;
    std::optional<fs::path> folder;  // nothing: refused with `message`
    std::string message;
  } cases[] = {
      {{{"which", "root"}}, home, ""},
      {{{"mc", nullptr}, {"which", "root"}}, home, ""},
      {{{"which", "instances"}}, home / "instances", ""},
      {{{"mc", "1.21.11"}, {"which", "game"}}, home / "instances" / "1.21.11", ""},
      {{{"mc", "1.21.11"}, {"which", "mods"}}, home / "instances" / "1.21.11" / "mods", ""},
      {{{"mc", "1.21.11"}, {"which", "crash-reports"}}, home / "instances" / "1.21.11" / "crash-reports", ""},
      {{{"mc", "1.21.11"}, {"which", "resourcepacks"}}, home / "instances" / "1.21.11" / "resourcepacks", ""},
      {{{"which", "game"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"which", "mods"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"mc", "1.21.11"}, {"which", "root"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"mc", "1.21.11"}, {"which", "instances"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"mc", "1.21.11"}, {"which", "Mods"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"mc", "1.21.11"}, {"which", "../mods"}}, std::nullopt, "Unbekannter Ordner"},
      {{{"mc", "../evil"}, {"which", "mods"}}, std::nullopt, "Ungültige Version"},
      {{{"mc", "a/b"}, {"which", "game"}}, std::nullopt, "Ungültige Version"},
  };
  for (const auto& c : cases) {
    opener.calls.clear();
    auto r = call("open_folder", c.args);
    if (c.folder) {
      ASSERT_TRUE(r) << c.args.dump() << ": " << r.error();
      EXPECT_TRUE(fs::is_directory(*c.folder)) << c.args.dump();
      EXPECT_EQ(opener.calls, (std::vector<RecordingOpener::Call>{{"folder", kav::platform::path_text(*c.folder)}})) << c.args.dump();
    } else {
      ASSERT_FALSE(r) << c.args.dump();
      EXPECT_EQ(r.error(), c.message) << c.args.dump();
      EXPECT_TRUE(opener.calls.empty()) << c.args.dump();
    }
  }
  EXPECT_FALSE(fs::exists(home / "evil"));

  auto no_which = call("open_folder", {{"mc", "1.21.11"}});
  ASSERT_FALSE(no_which);
  EXPECT_NE(no_which.error().find("which"), std::string::npos);
}

TEST_F(ShellCommands, OpenFolderPassesTheOpenersFailureOn) {
  opener.failure = "no file manager";
  auto r = call("open_folder", {{"which", "root"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no file manager");
}

TEST_F(ShellCommands, OpenFileOpensOnlyReportsInsideTheInstancesByTheirRealPath) {
  const fs::path instances = kav::core::instances_dir();
  const fs::path crash = instances / "1.21.11" / "crash-reports" / "crash-2025-01-01.TXT";
  const fs::path log = instances / "1.21.11" / "logs" / "latest.log";
  const fs::path script = instances / "1.21.11" / "run.sh";
  const fs::path outside = kav::test::shared_home().root() / "elsewhere.log";
  kav::test::write_text(crash, "report");
  kav::test::write_text(log, "log");
  kav::test::write_text(script, "#!/bin/sh\n");
  kav::test::write_text(outside, "secret");
  fs::create_directories(instances / "1.21.11" / "folder.log");
  // An absolute path of the other system is no local path here.
  const std::string foreign = kav::platform::is_local_absolute_path("C:\\x") ? "/home/x/crash.txt" : "C:\\Users\\x\\crash.txt";

  expect_open_file({
      {kav::platform::path_text(crash), crash, ""},
      {kav::platform::path_text(log), log, ""},
      {kav::platform::path_text(instances / "1.21.11" / "logs" / ".." / "logs" / "latest.log"), log, ""},
      {"crash-2025-01-01.TXT", std::nullopt, only_reports},
      {"\\\\server\\share\\crash.txt", std::nullopt, only_reports},
      {foreign, std::nullopt, only_reports},
      {kav::platform::path_text(script), std::nullopt, only_reports},
      {kav::platform::path_text(outside), std::nullopt, not_in_game},
      {kav::platform::path_text(instances / "1.21.11" / "logs" / "missing.log"), std::nullopt, not_in_game},
      {kav::platform::path_text(instances / "1.21.11" / "folder.log"), std::nullopt, only_reports},
      {kav::platform::path_text(log) + "\n.log", std::nullopt, only_reports},
  });
}

TEST_F(ShellCommands, OpenFileFollowsLinksAndChecksWhereTheyLead) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  const fs::path instances = kav::core::instances_dir();
  const fs::path crash = instances / "1.21.11" / "crash-reports" / "crash-2025-01-01.TXT";
  const fs::path script = instances / "1.21.11" / "run.sh";
  const fs::path outside = kav::test::shared_home().root() / "elsewhere.log";
  kav::test::write_text(crash, "report");
  kav::test::write_text(script, "#!/bin/sh\n");
  kav::test::write_text(outside, "secret");
  fs::create_directories(instances / "1.21.11" / "logs");
  fs::create_symlink(script, instances / "1.21.11" / "crash-reports" / "innocent.txt");
  fs::create_symlink(outside, instances / "1.21.11" / "logs" / "link.log");
  fs::create_symlink(crash, kav::test::shared_home().root() / "shortcut.txt");

  expect_open_file({
      {kav::platform::path_text(kav::test::shared_home().root() / "shortcut.txt"), crash, ""},  // from outside to a report inside
      {kav::platform::path_text(instances / "1.21.11" / "crash-reports" / "innocent.txt"), std::nullopt, only_reports},
      {kav::platform::path_text(instances / "1.21.11" / "logs" / "link.log"), std::nullopt, not_in_game},
  });
}

TEST_F(ShellCommands, OpenFileRefusesEverythingWhileThereIsNoInstancesFolder) {
  kav::test::write_text(kav::test::shared_home().root() / "x.log", "x");
  auto r = call("open_file", {{"path", kav::platform::path_text(kav::test::shared_home().root() / "x.log")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Datei liegt nicht im Spielordner");
}

TEST_F(ShellCommands, OpenUrlOpensOnlyPlainHttpsLinks) {
  auto with_length = [](std::size_t n) { return "https://" + std::string(n - 8, 'a'); };
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://", true},
      {with_length(2048), true},
      {with_length(2049), false},
      {"https://modrinth.com/mod/sodium?x=1&y=2#top", true},
      {"https://de.wikipedia.org/wiki/Übersicht", true},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {"http://example.com", false},
      {"https:/", false},
      {"", false},
      {"https://exa mple.com", false},
      {"https://example.com/\ta", false},
      {"https://example.com/\\a", false},
      {"https://example.com/a|b", false},
      {"https://example.com/\"", false},
      {"https://example.com/<a>", false},
      {"https://example.com/`a", false},
      {"https://example.com/^a", false},
      {"https://example.com/\na", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\xc2\x85", false},   // U+0085
      {"https://example.com/\xc2\xa0", false},   // U+00A0
      {"https://example.com/\xe3\x80\x80", false},  // U+3000
      {"https://example.com/\xe2\x80\xa8", false},  // U+2028
      {"https://example.com/\xe2\x80\x8b", true},   // U+200B is no white space
  };
  for (const auto& c : cases) {
    opener.calls.clear();
    auto r = call("open_url", {{"url", c.url}});
    if (c.opens) {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      EXPECT_EQ(opener.calls, (std::vector<RecordingOpener::Call>{{"url", c.url}})) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), "Ungültiger Link") << c.url;
      EXPECT_TRUE(opener.calls.empty()) << c.url;
    }
  }
}

TEST_F(ShellCommands, OpenMinecraftLauncherStartsTheFoundProgramOrSaysWhereToGetIt) {
  std::vector<kav::platform::ProgramCall> started;
  kav::platform::ScopedSpawner spawner([&](const kav::platform::ProgramCall& c) -> std::expected<void, std::string> {
    started.push_back(c);
    return {};
  });

  auto absent = call("open_minecraft_launcher", {});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            "Der offizielle Minecraft Launcher ist nicht installiert. Lade ihn auf minecraft.net herunter und melde "
            "dich dort einmal an.");
  EXPECT_TRUE(started.empty());

  kav::test::ScopedOfficialLauncher official(kav::test::shared_home().root() / "programs");
  const fs::path program = official.program();
  auto opened = call("open_minecraft_launcher", {});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->is_null());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, program);
  EXPECT_TRUE(started[0].args.empty());
}

}  // namespace
