#include "core/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit.h"

namespace kav::core {
namespace {

TEST(Paths, FoldersHangOffTheApplicationDataFolder) {
  test::TempHome home;
  const auto base = home.appdata();
  EXPECT_EQ(launcher_home(), base / ".kavelnor");
  EXPECT_EQ(minecraft_dir(), base / ".minecraft");
  EXPECT_EQ(cache_dir(), base / ".kavelnor" / "cache");
  EXPECT_EQ(instance_dir("1.21.4"), base / ".kavelnor" / "instances" / "1.21.4");
  EXPECT_EQ(mods_dir("1.21.4"), base / ".kavelnor" / "instances" / "1.21.4" / "mods");
  EXPECT_EQ(libraries_dir(), base / ".kavelnor" / "meta" / "libraries");
  EXPECT_EQ(assets_dir(), base / ".kavelnor" / "meta" / "assets");
  EXPECT_EQ(versions_dir(), base / ".kavelnor" / "meta" / "versions");
  EXPECT_EQ(capes_dir(), base / ".kavelnor" / "capes");
  EXPECT_FALSE(std::filesystem::exists(launcher_home()));  // computing a path creates nothing
}

TEST(Paths, AnUnsetEmptyOrRelativeApplicationDataFolderFallsBackToTheHomeFolder) {
  test::TempHome home;
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir", "."}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value)
      test::set_env("APPDATA", value);
    else
      test::unset_env("APPDATA");
#ifdef _WIN32
    // Windows: the shell's roaming application-data folder, never the working folder.
    EXPECT_NE(launcher_home().parent_path(), home.appdata());
    EXPECT_EQ(launcher_home().filename(), ".kavelnor");
#else
    EXPECT_EQ(launcher_home(), home.profile() / ".kavelnor");
    EXPECT_EQ(minecraft_dir(), home.profile() / ".minecraft");
#endif
    EXPECT_TRUE(launcher_home().is_absolute());
  }
}

TEST(Paths, SafeFileNames) {
  const std::string two_hundred = std::string(198, 'a') + "\xC3\xA9";  // 200 bytes, 199 characters
  const std::string two_hundred_one = std::string(199, 'a') + "\xC3\xA9";
  struct Case {
    std::string name;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"a.txt", true},
      {"\xC3\xA9.png", true},
      {"COM0", true},
      {"COM10.txt", true},
      {"LPT1x", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC.zip", true},
      {two_hundred, true},
      {two_hundred_one, false},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a..b", false},
      {".hidden", false},
      {" a", false},
      {"a.", false},
      {"a ", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\xC2\x85" "b", false},  // U+0085
      {"a\x7F", false},
      {"a\"b", false},
      {"a*b", false},
      {"a<b", false},
      {"a>b", false},
      {"a?b", false},
      {"a|b", false},
      {"con", false},
      {"con.txt", false},
      {"aux.tar.gz", false},
      {"Con .log", false},
      {"NUL\xE2\x80\x83.txt", false},  // trailing em space is white space too
      {"lpt9", false},
      {"Com1.jar", false},
      {"prn", false},
      {"connect.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_file_name(c.name), c.safe);
  }
}

}  // namespace
}  // namespace kav::core
