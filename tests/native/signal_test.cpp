// The signal files for the game mod in every game folder that can run it.
#include "capes/signal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "testkit.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;

const std::string kPlayerKey = "0123456789abcdef0123456789abcdef";

class Signal : public ::testing::Test {
 protected:
  static fs::path config(const fs::path& game) { return game / "config" / "kavelnor"; }
  static bool signalled(const fs::path& game) { return fs::exists(config(game) / "cape-signal.txt"); }
  static void with_mods(const fs::path& game) { fs::create_directories(game / "mods"); }

  test::TempHome home_;
  platform::ScopedClock clock_{[] { return std::uint64_t{1'700'000'000'123}; }};
};

TEST_F(Signal, WritesBothFilesInEveryLauncherGameFolderThatCanRunTheMod) {
  const fs::path with_mods_only = core::instance_dir("1.21.11");
  const fs::path with_config_only = core::instance_dir("1.20.1");
  const fs::path bare = core::instance_dir("1.19.4");
  with_mods(with_mods_only);
  fs::create_directories(config(with_config_only));
  fs::create_directories(bare);
  with_mods(core::minecraft_dir());

  signal_cape_change(kPlayerKey);
  for (const auto& game : {with_mods_only, with_config_only, core::minecraft_dir()}) {
    SCOPED_TRACE(kav::platform::path_text(game));
    EXPECT_EQ(test::read_text(config(game) / "cape-signal.txt"), "1700000000123\n");
    EXPECT_EQ(test::read_text(config(game) / "cape-standard.txt"), kPlayerKey + "\n");
  }
  EXPECT_FALSE(fs::exists(bare / "config"));
}

TEST_F(Signal, AKeyThatIsNoLowerHexKeyWritesNothing) {
  with_mods(core::instance_dir("1.21.11"));
  for (const std::string& key : {std::string("0123456789ABCDEF0123456789abcdef"), kPlayerKey.substr(1), kPlayerKey + "0"}) {
    signal_cape_change(key);
    EXPECT_FALSE(fs::exists(core::instance_dir("1.21.11") / "config")) << key;
  }
}

TEST_F(Signal, OtherLaunchersCountOnlyWhereTheModIs) {
  const fs::path appdata = home_.appdata();
  const fs::path prism = appdata / "PrismLauncher" / "instances" / "Pack";
  test::write_text(prism / ".minecraft" / "mods" / "KAVELNOR-2.0.JAR", "jar");
  with_mods(prism / "minecraft");  // no mod jar there
  const fs::path modrinth_without = appdata / "ModrinthApp" / "profiles" / "Other";
  test::write_text(modrinth_without / "mods" / "sodium-1.0.jar", "jar");
  const fs::path theseus_with_config = appdata / "com.modrinth.theseus" / "profiles" / "Old";
  fs::create_directories(config(theseus_with_config));
  const fs::path curseforge = home_.profile() / "curseforge" / "minecraft" / "Instances" / "CF";
  test::write_text(curseforge / "mods" / "kavelnor-1.9.jar", "jar");

  signal_cape_change(kPlayerKey);
  EXPECT_TRUE(signalled(prism / ".minecraft"));
  EXPECT_FALSE(signalled(prism / "minecraft"));
  EXPECT_FALSE(signalled(modrinth_without));
  EXPECT_TRUE(signalled(theseus_with_config));
  EXPECT_TRUE(signalled(curseforge));
}

TEST_F(Signal, TheKeyListGainsAKeyOnlyOnceAndKeepsWhatItHeld) {
  const fs::path game = core::instance_dir("1.21.11");
  with_mods(game);
  const fs::path standard = config(game) / "cape-standard.txt";
  struct Case {
    std::string before, after;
  };
  const std::string other = "ffffffffffffffffffffffffffffffff";
  const std::vector<Case> cases = {
      {"  " + kPlayerKey + " \r\n", "  " + kPlayerKey + " \r\n"},  // already there: left byte for byte
      {other + "\r\n" + kPlayerKey + "\r\n", other + "\r\n" + kPlayerKey + "\r\n"},
      {other + "\n\n\n", other + "\n" + kPlayerKey + "\n"},
      {"", kPlayerKey + "\n"},
  };
  for (const auto& c : cases) {
    test::write_text(standard, c.before);
    signal_cape_change(kPlayerKey);
    EXPECT_EQ(test::read_text(standard), c.after) << c.before;
  }
  // A list that cannot be read now is left alone rather than replaced by the one key.
  test::write_text(standard, other + "\n");
  platform::set_read_failure_for_tests(standard, std::make_error_code(std::errc::permission_denied));
  signal_cape_change(kPlayerKey);
  platform::set_read_failure_for_tests(standard, {});
  EXPECT_EQ(test::read_text(standard), other + "\n");
  EXPECT_EQ(test::read_text(config(game) / "cape-signal.txt"), "1700000000123\n");
}

TEST_F(Signal, SubfolderListsLeaveOutFilesAndStopAt500) {
  const fs::path root = home_.root() / "many";
  for (int i = 0; i < 600; ++i) fs::create_directories(root / kav::platform::path_from_text("d" + std::to_string(i)));
  test::write_text(root / "file.txt", "x");
  const auto listed = list_subdirs(root);
  EXPECT_EQ(listed.size(), 500u);
  for (const auto& path : listed) EXPECT_TRUE(kav::platform::path_text(path.filename()).starts_with("d")) << path;
  EXPECT_TRUE(list_subdirs(root / "missing").empty());
}

TEST_F(Signal, SubfolderListsLeaveOutLinks) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  const fs::path root = home_.root() / "some";
  fs::create_directories(root / "d0");
  fs::create_directory_symlink(root / "d0", root / "link");
  EXPECT_EQ(list_subdirs(root), std::vector<fs::path>{root / "d0"});
}

TEST_F(Signal, OnlyFiveHundredInstancesAreSignalled) {
  for (int i = 0; i < 600; ++i) with_mods(core::instance_dir("v" + std::to_string(i)));
  signal_cape_change(kPlayerKey);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(core::instances_dir())) count += signalled(entry.path());
  EXPECT_EQ(count, 500);
}

TEST_F(Signal, ALinkedInstanceIsNotSignalled) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  const fs::path outside = home_.root() / "elsewhere";
  with_mods(outside);
  with_mods(core::instance_dir("1.21.11"));
  fs::create_directory_symlink(outside, core::instances_dir() / "linked");
  signal_cape_change(kPlayerKey);
  EXPECT_TRUE(signalled(core::instance_dir("1.21.11")));
  EXPECT_FALSE(signalled(outside));
}

}  // namespace
}  // namespace kav::capes
