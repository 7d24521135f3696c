#include "play/official.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/i18n.h"
#include "platform/spawn.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(OfficialLauncher, IsTheMinecraftLauncherProgramOnPath) {
  kav::test::TempDir dir;
  {
    kav::test::ScopedEnv path("PATH", (dir.path() / "bin").string());
    EXPECT_FALSE(kav::play::find_official_launcher());
  }
  fs::path program = dir.path() / "bin" / "minecraft-launcher";
  kav::test::write_text(program, "#!/bin/true\n");
  fs::permissions(program, fs::perms::owner_all);
  kav::test::ScopedEnv path("PATH", (dir.path() / "empty").string() + ":" + (dir.path() / "bin").string());
  auto found = kav::play::find_official_launcher();
  ASSERT_TRUE(found);
  ASSERT_TRUE(std::holds_alternative<kav::platform::OfficialProgram>(*found));
  EXPECT_EQ(std::get<kav::platform::OfficialProgram>(*found).path, program);
}

TEST(OfficialLauncher, OpensWithoutArgumentsOrTheStoreAppThroughExplorer) {
  std::vector<kav::platform::ProgramCall> calls;
  kav::platform::ScopedSpawner spawner([&](const kav::platform::ProgramCall& c) -> std::expected<void, std::string> {
    calls.push_back(c);
    return {};
  });
  ASSERT_TRUE(kav::play::open_official_launcher(kav::platform::OfficialProgram{"/opt/mc/minecraft-launcher"}));
  ASSERT_TRUE(kav::play::open_official_launcher(kav::platform::OfficialStoreApp{}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "/opt/mc/minecraft-launcher");
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(calls[1].program, "explorer.exe");
  EXPECT_EQ(calls[1].args, std::vector<std::string>{"shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft"});
}

TEST(OfficialLauncher, AStartFailureCarriesTheSystemsText) {
  std::string saved = kav::core::current_language();
  kav::core::set_current_language("de");
  auto opened = kav::play::open_official_launcher(kav::platform::OfficialProgram{"/nonexistent/minecraft-launcher"});
  kav::core::set_current_language(saved);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Der Minecraft Launcher ließ sich nicht öffnen: ")) << opened.error();
  EXPECT_NE(opened.error().find("(os error 2)"), std::string::npos) << opened.error();
}

}  // namespace
