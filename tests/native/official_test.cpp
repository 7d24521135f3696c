#include "play/official.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/settings.h"
#include "install/fabric.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/spawn.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(OfficialLauncher, IsTheStoreAppElseTheProgramInAProgramFilesFolder) {
  kav::test::TempDir dir;
  kav::test::ScopedEnv local("LOCALAPPDATA", kav::platform::path_text(dir.path() / "local"));
  kav::test::ScopedEnv x86("ProgramFiles(x86)", kav::platform::path_text(dir.path() / "x86"));
  kav::test::ScopedEnv programs("ProgramFiles", kav::platform::path_text(dir.path() / "programs"));
  EXPECT_FALSE(kav::play::find_official_launcher());
  // A folder of that name is no program.
  fs::create_directories(dir.path() / "x86" / "Minecraft Launcher" / "MinecraftLauncher.exe");
  EXPECT_FALSE(kav::play::find_official_launcher());
  const fs::path program = dir.path() / "programs" / "Minecraft Launcher" / "MinecraftLauncher.exe";
  kav::test::write_text(program, "MZ");
  auto found = kav::play::find_official_launcher();
  ASSERT_TRUE(found);
  ASSERT_TRUE(std::holds_alternative<kav::platform::OfficialProgram>(*found));
  EXPECT_EQ(std::get<kav::platform::OfficialProgram>(*found).path, program);
  // The Store app wins when both are there.
  fs::create_directories(dir.path() / "local" / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe");
  found = kav::play::find_official_launcher();
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::holds_alternative<kav::platform::OfficialStoreApp>(*found));
}
#else
TEST(OfficialLauncher, IsTheMinecraftLauncherProgramOnPath) {
  kav::test::TempDir dir;
  {
    kav::test::ScopedEnv path("PATH", kav::platform::path_text(dir.path() / "bin"));
    EXPECT_FALSE(kav::play::find_official_launcher());
  }
  fs::path program = dir.path() / "bin" / "minecraft-launcher";
  kav::test::write_text(program, "#!/bin/true\n");
  fs::permissions(program, fs::perms::owner_all);
  kav::test::ScopedEnv path("PATH", kav::platform::path_text(dir.path() / "empty") + ":" + kav::platform::path_text(dir.path() / "bin"));
  auto found = kav::play::find_official_launcher();
  ASSERT_TRUE(found);
  ASSERT_TRUE(std::holds_alternative<kav::platform::OfficialProgram>(*found));
  EXPECT_EQ(std::get<kav::platform::OfficialProgram>(*found).path, program);
}
#endif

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

using kav::Json;

class OfficialProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    kav::core::set_current_language("de");
    profile = {{"id", "fabric-loader-0.16.9-1.21.4"},
               {"inheritsFrom", "1.21.4"},
               {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
               {"libraries", Json::array()}};
    save_profile();
  }
  void TearDown() override { kav::core::set_current_language(saved_language); }

  void save_profile() {
    kav::test::write_text(kav::install::fabric_cache_dir() / "fabric-loader-0.16.9-1.21.4.json", profile.dump());
  }
  std::expected<void, std::string> write() { return kav::play::write_official_profiles("1.21.4", "0.16.9", settings); }
  fs::path profiles_file() const { return kav::core::minecraft_dir() / "launcher_profiles.json"; }
  fs::path backup_file() const { return kav::core::minecraft_dir() / "launcher_profiles.kavelnor-backup.json"; }
  Json profiles() const { return Json::parse(kav::test::read_text(profiles_file())); }
  Json entry() const { return profiles()["profiles"]["kavelnor"]; }

  std::uint64_t now = 1'750'000'000'123;
  kav::platform::ScopedClock clock{[this] { return now; }};
  kav::test::TempHome home;
  kav::core::Settings settings;
  Json profile;
  std::string saved_language = kav::core::current_language();
};

TEST_F(OfficialProfiles, AFirstStartWithoutProfilesWritesTheVersionAndAFreshFile) {
  settings.ram_mb = 512;
  ASSERT_TRUE(write());
  const fs::path version = kav::play::official_version_path("1.21.4");
  EXPECT_EQ(version, kav::core::minecraft_dir() / "versions" / "kavelnor-1.21.4" / "kavelnor-1.21.4.json");
  Json written = Json::parse(kav::test::read_text(version));
  EXPECT_EQ(written["id"], "kavelnor-1.21.4");
  EXPECT_EQ(written["mainClass"], profile["mainClass"]);
  EXPECT_EQ(kav::test::read_text(version.parent_path() / (version.stem() += ".jar")), "");

  std::string text = kav::test::read_text(profiles_file());
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(profiles()["settings"], Json::object());
  EXPECT_EQ(profiles()["version"], 3);
  EXPECT_EQ(profiles()["profiles"].size(), 1u);
  EXPECT_FALSE(fs::exists(backup_file()));

  Json e = entry();
  EXPECT_EQ(e["created"], "2025-06-15T15:06:40.123Z");
  EXPECT_EQ(e["lastUsed"], "2025-06-15T15:06:40.123Z");
  EXPECT_EQ(e["name"], "Kavelnor 1.21.4");
  EXPECT_EQ(e["type"], "custom");
  EXPECT_EQ(e["lastVersionId"], "kavelnor-1.21.4");
  EXPECT_EQ(e["gameDir"], kav::platform::path_text(kav::core::instance_dir("1.21.4")));
  EXPECT_EQ(e["javaArgs"],
            "-Xmx1024M -XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
            "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M");
  EXPECT_EQ(e["resolution"], (Json{{"width", 1280}, {"height", 720}}));
  EXPECT_FALSE(e.contains("javaDir"));
  std::string icon = e["icon"];
  ASSERT_TRUE(icon.starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_GT(icon.size(), 1000u);
}

TEST_F(OfficialProfiles, OtherProfilesStayInKeyOrderAndTheBackupIsMadeOnce) {
  const std::string original =
      R"({"version": 3, "profiles": {"zeta": {"name": "Z", "b": 1, "a": 2}, "Alpha": {"type": "latest-release"}},)"
      R"( "settings": {"locale": "de_de"}, "clientToken": "x"})";
  kav::test::write_text(profiles_file(), original);
  settings.jvm_args = "  -Done=1\t-Dtwo=2 ";
  settings.java_path = "  /opt/java/bin/java ";
  ASSERT_TRUE(write());
  EXPECT_EQ(kav::test::read_text(backup_file()), original);
  std::string text = kav::test::read_text(profiles_file());
  EXPECT_EQ(text, Json::parse(text).dump(2));  // every object's members in byte order
  EXPECT_LT(text.find("\"Alpha\""), text.find("\"kavelnor\""));
  EXPECT_LT(text.find("\"a\": 2"), text.find("\"b\": 1"));
  EXPECT_EQ(profiles()["profiles"]["zeta"], (Json{{"name", "Z"}, {"b", 1}, {"a", 2}}));
  EXPECT_EQ(profiles()["clientToken"], "x");
  EXPECT_TRUE(entry()["javaArgs"].get<std::string>().ends_with("-XX:G1HeapRegionSize=32M -Done=1 -Dtwo=2"));
  EXPECT_EQ(entry()["javaDir"], "/opt/java/bin/java");

  // A second start: the backup stays, created stays, lastUsed moves on; fullscreen drops the size.
  now += 60'000;
  settings.fullscreen = true;
  settings.java_path = " ";
  kav::test::write_text(profiles_file(), [&] {
    Json root = profiles();
    root["profiles"]["kavelnor"]["own"] = "kept";
    return root.dump();
  }());
  ASSERT_TRUE(write());
  EXPECT_EQ(kav::test::read_text(backup_file()), original);
  EXPECT_EQ(entry()["created"], "2025-06-15T15:06:40.123Z");
  EXPECT_EQ(entry()["lastUsed"], "2025-06-15T15:07:40.123Z");
  EXPECT_EQ(entry()["own"], "kept");
  EXPECT_FALSE(entry().contains("resolution"));
  EXPECT_FALSE(entry().contains("javaDir"));
  settings.fullscreen = false;
  ASSERT_TRUE(write());
  EXPECT_EQ(entry()["resolution"], (Json{{"width", 1280}, {"height", 720}}));
}

#ifndef _WIN32  // the size cap is a Linux resource limit
// The backup is made once only, so a copy cut short (a full disk, here a file size cap) must not
// leave a piece of it that a later start takes for the backup.
TEST_F(OfficialProfiles, ABackupCutShortIsMadeWholeAtTheNextStart) {
  const std::string original = Json{{"version", 3}, {"profiles", {{"big", {{"name", std::string(200'000, 'b')}}}}}}.dump();
  kav::test::write_text(profiles_file(), original);
  std::expected<void, std::string> cut;
  {
    kav::test::FileSizeLimit cap(64 * 1024);
    cut = write();
  }
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Sicherung von launcher_profiles.json fehlgeschlagen: ")) << cut.error();
  EXPECT_FALSE(fs::exists(backup_file()));
  EXPECT_EQ(kav::test::read_text(profiles_file()), original);

  ASSERT_TRUE(write());
  EXPECT_EQ(kav::test::read_text(backup_file()), original);
  EXPECT_EQ(kav::test::names_beside(backup_file()), std::vector<std::string>{});
}
#endif

TEST_F(OfficialProfiles, ADamagedOrUnreadableProfilesFileIsLeftAlone) {
  const std::string message =
      "Die Datei launcher_profiles.json des Minecraft Launchers ist beschädigt. Öffne den Minecraft Launcher einmal "
      "und versuch es dann nochmal.";
  for (const char* text : {"[1, 2]", "{not json", ""}) {
    kav::test::write_text(profiles_file(), text);
    auto written = write();
    ASSERT_FALSE(written) << text;
    EXPECT_EQ(written.error(), message);
    EXPECT_EQ(kav::test::read_text(profiles_file()), text);
    EXPECT_FALSE(fs::exists(backup_file()));
  }
  kav::platform::set_read_failure_for_tests(profiles_file(), std::make_error_code(std::errc::io_error));
  auto unreadable = write();
  kav::platform::set_read_failure_for_tests(profiles_file(), {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), message);
  // The version profile was written before the file was read.
  EXPECT_TRUE(fs::exists(kav::play::official_version_path("1.21.4")));
}

TEST_F(OfficialProfiles, AFileNestedPastTheJsonLimitCountsAsDamaged) {
  // Rewritten with two spaces per level, 3000 levels would grow to 18 MB.
  for (const std::size_t levels : {127u, 128u, 3000u}) {
    const std::string text = R"({"profiles":{},"deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    kav::test::write_text(profiles_file(), text);
    fs::remove(backup_file());
    auto written = write();
    EXPECT_EQ(written.has_value(), levels < 128) << levels;
    if (!written) {
      EXPECT_EQ(kav::test::read_text(profiles_file()), text) << levels;
    }
  }
}

TEST_F(OfficialProfiles, AProfileOfAnotherVersionWritesNothing) {
  for (Json inherits : {Json("1.21.3"), Json(nullptr)}) {
    profile["inheritsFrom"] = inherits;
    save_profile();
    auto written = write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Fabric-Profil passt nicht zu Minecraft 1.21.4");
    EXPECT_FALSE(fs::exists(kav::core::minecraft_dir()));
  }
}

// What stands under the temporary names earlier versions wrote through (a pipe, a link to a file
// elsewhere, a folder), or in the jar placeholder's place, is neither waited on, written through nor
// replaced: the profiles are written beside it.
TEST_F(OfficialProfiles, NothingUnderAnOldTemporaryNameOrTheJarsNameIsUsed) {
  const std::string original = R"({"profiles": {}, "settings": {}, "version": 3})";
  kav::test::write_text(profiles_file(), original);
  const fs::path version = kav::play::official_version_path("1.21.4");
  fs::create_directories(version.parent_path());
  const fs::path outside = home.root() / "outside.txt";
  kav::test::write_text(outside, "outside");
  const fs::path old_names[] = {kav::test::with_suffix(version, ".kavelnor-tmp"),
                                kav::test::with_suffix(profiles_file(), ".kavelnor-tmp"),
                                kav::test::with_suffix(backup_file(), ".kavelnor-tmp")};
  std::vector<fs::path> pipes;
#ifdef _WIN32
  for (const fs::path& name : old_names) fs::create_directories(name / "inside");
#else
  kav::test::make_fifo(old_names[0]);
  fs::create_symlink(outside, old_names[1]);
  kav::test::make_fifo(old_names[2]);
  pipes = {old_names[0], old_names[2]};
  // A dangling link as the jar: writing the placeholder through it would make a file elsewhere.
  fs::path jar = version;
  jar.replace_extension(".jar");
  fs::create_symlink(home.root() / "made-through-a-link.jar", jar);
#endif
  std::expected<void, std::string> written = std::unexpected("did not return");
  EXPECT_TRUE(kav::test::returns_promptly([&] { written = write(); }, pipes));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(kav::test::read_text(outside), "outside");
  EXPECT_EQ(kav::test::read_text(backup_file()), original);
  EXPECT_EQ(entry()["lastVersionId"], "kavelnor-1.21.4");
  for (const fs::path& file : {version, profiles_file(), backup_file()})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << kav::platform::path_text(file);
  for (const fs::path& name : old_names) EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << kav::platform::path_text(name);
  EXPECT_FALSE(fs::exists(home.root() / "made-through-a-link.jar"));
}

TEST_F(OfficialProfiles, AnExistingJarBesideTheProfileIsKept) {
  fs::path jar = kav::play::official_version_path("1.21.4");
  jar.replace_extension(".jar");
  kav::test::write_text(jar, "real jar");
  ASSERT_TRUE(write());
  EXPECT_EQ(kav::test::read_text(jar), "real jar");
}

TEST_F(OfficialProfiles, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  const fs::path target = kav::core::minecraft_dir() / "busy.json";
  kav::test::write_text(target / "inside", "x");  // a folder that a file cannot replace
  auto written = kav::play::write_json_atomic(target, Json{{"a", 1}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(kav::platform::path_text(target) + " nicht schreibbar: ")) << written.error();
  EXPECT_EQ(kav::test::read_text(target / "inside"), "x");
  EXPECT_EQ(kav::test::names_beside(target), std::vector<std::string>{});
}

TEST(OfficialTime, IsUtcWithMilliseconds) {
  EXPECT_EQ(kav::play::official_time_text(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(kav::play::official_time_text(951'782'400'999), "2000-02-29T00:00:00.999Z");
  EXPECT_EQ(kav::play::official_time_text(1'750'000'000'123), "2025-06-15T15:06:40.123Z");
}

}  // namespace
