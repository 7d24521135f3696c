#include "platform/spawn.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32  // Linux programs and PATH; the Windows layer has its own tests
bool wait_for(const fs::path& p) {
  for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(50ms);
  return fs::exists(p);
}

TEST(Spawn, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  kav::test::TempDir dir;
  const std::string name = "a b;$(touch pwned)|`x` 'q' \"d\"";
  auto started = kav::platform::start_program({"/usr/bin/touch", {kav::platform::path_text(dir.path() / name)}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(wait_for(dir.path() / name));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

// Paths are UTF-8 bytes: a started program reads them as UTF-8 even when the launcher's locale is
// not, unless the user set LC_ALL.
TEST(Spawn, AProgramReadsItsTextAsUtf8) {
  kav::test::TempDir dir;
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang;
    std::string seen;
  } cases[] = {
      {std::nullopt, std::nullopt, "C", "C.UTF-8"},
      {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8"},
      {std::nullopt, "POSIX", "de_DE.UTF-8", "C.UTF-8"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8", ""},
      {std::nullopt, "en_US.utf8", "C", "en_US.utf8"},
      {"C", std::nullopt, std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir.path() / kav::platform::path_from_text("ctype-" + std::to_string(++n));
    std::vector<std::unique_ptr<kav::test::ScopedEnv>> env;
    for (const auto& [name, value] : {std::pair{"LC_ALL", c.lc_all}, std::pair{"LC_CTYPE", c.lc_ctype}, std::pair{"LANG", c.lang}}) {
      env.push_back(std::make_unique<kav::test::ScopedEnv>(name, ""));
      if (value) kav::test::set_env(name, *value);
      else kav::test::unset_env(name);
    }
    auto started = kav::platform::start_program(
        {"/bin/sh", {"-c", "printf %s \"$LC_CTYPE\" > \"$0.part\" && mv \"$0.part\" \"$0\"", kav::platform::path_text(out)}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for(out)) << n;
    EXPECT_EQ(kav::test::read_text(out), c.seen) << n;
  }
}
#endif

TEST(Spawn, AProgramThatCannotStartGivesTheSystemsText) {
  auto started = kav::platform::start_program({"/nonexistent/program", {}});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

#ifndef _WIN32  // Linux programs and PATH; the Windows layer has its own tests
TEST(Spawn, ProgramsAreFoundOnlyInAbsoluteFoldersOfPath) {
  kav::test::TempDir dir;
  auto make = [&](const fs::path& p, fs::perms perms) {
    kav::test::write_text(p, "#!/bin/true\n");
    fs::permissions(p, perms);
  };
  make(dir.path() / "a" / "minecraft-launcher", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(dir.path() / "b" / "minecraft-launcher");                               // a folder
  make(dir.path() / "c" / "minecraft-launcher", fs::perms::owner_all);
  make(dir.path() / "d" / "minecraft-launcher", fs::perms::owner_all);

  {
    kav::test::ScopedEnv path("PATH", kav::platform::path_text(dir.path() / "a") + ":" + kav::platform::path_text(dir.path() / "b") + "::" +
                    kav::platform::path_text(dir.path() / "c") + ":" + kav::platform::path_text(dir.path() / "d"));
    EXPECT_EQ(kav::platform::find_program_on_path("minecraft-launcher"), dir.path() / "c" / "minecraft-launcher");
    EXPECT_FALSE(kav::platform::find_program_on_path("../c/minecraft-launcher"));
    EXPECT_FALSE(kav::platform::find_program_on_path(""));
  }
  {
    // A relative entry would search the working folder; it is skipped.
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    kav::test::ScopedEnv path("PATH", "c");
    EXPECT_FALSE(kav::platform::find_program_on_path("minecraft-launcher"));
    fs::current_path(cwd);
  }
}
#endif

// The same checks on every system: only a bare name is looked up, only in the absolute folders of
// PATH, and a relative path with a folder in it is never found or started from the working folder.
TEST(Spawn, OnlyABareNameIsLookedUpAndOnlyInAbsoluteFoldersOfPath) {
  kav::test::TempDir dir;
  const fs::path tool = dir.path() / "c" / "tool";
  kav::test::write_text(tool, "#!/bin/true\n");
  fs::permissions(tool, fs::perms::owner_all);
#ifdef _WIN32
  const std::string separator = ";";
#else
  const std::string separator = ":";
#endif
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  struct BackToCwd {
    fs::path cwd;
    ~BackToCwd() { fs::current_path(cwd); }
  } back{cwd};
  // The relative entry comes first and would find "c/tool" from the working folder.
  kav::test::ScopedEnv path("PATH", "." + separator + "c" + separator + kav::platform::path_text(dir.path() / "c"));

  EXPECT_EQ(kav::platform::find_program_on_path("tool"), tool);
  for (const std::string& name :
       std::vector<std::string>{"", "c/tool", "./c/tool", "../c/tool", kav::platform::path_text(dir.path() / "c" / "tool")})
    EXPECT_FALSE(kav::platform::find_program_on_path(name)) << name;
#ifdef _WIN32
  EXPECT_FALSE(kav::platform::find_program_on_path("c\\tool"));
#endif

  for (const char* program : {"c/tool", "./c/tool", "../c/tool"}) {
    auto started = kav::platform::start_program({program, {}});
    ASSERT_FALSE(started) << program;
    EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << program << ": " << started.error();
  }
}

TEST(Spawn, ATestSpawnerSeesEveryCallAndStartsNothing) {
  std::vector<kav::platform::ProgramCall> calls;
  kav::platform::ScopedSpawner spawner([&](const kav::platform::ProgramCall& c) -> std::expected<void, std::string> {
    calls.push_back(c);
    return {};
  });
  ASSERT_TRUE(kav::platform::start_program({"/usr/bin/touch", {"/nonexistent/dir/file"}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/touch");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/nonexistent/dir/file"});
}

}  // namespace
