#include "play/options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "platform/file_io.h"
#include "testkit.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

OptionLines of(Lines lines) {
  OptionLines options;
  options.lines = std::move(lines);
  return options;
}

TEST(Options, ReadingSplitsLinesAndDropsOnlyTheFinalTerminator) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a:1\r\nb:2\r\n", {"a:1", "b:2"}},
      {"a:1\n\n# note\nb:2", {"a:1", "", "# note", "b:2"}},
      {"a:1\rx\n", {"a:1\rx"}},  // a lone "\r" is part of the line
      {"a:1\r\nb:2\r", {"a:1", "b:2"}},  // but one that ends the file ends the last line
      {"a:1\r\r\nb:2\r\r", {"a:1", "b:2"}},  // and so do several
      {"\r", {""}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::write_text(dir.path() / "options.txt", c.text);
    auto read = options_read(dir.path() / "options.txt");
    EXPECT_EQ(read.lines, c.lines) << c.text;
    EXPECT_FALSE(read.read_error);
    // Written back, the lines read the same: a change of one key leaves every other line as it was.
    // An empty list is written as the single byte "\n", which reads as one empty line.
    ASSERT_TRUE(options_write(dir.path() / "again.txt", read));
    const Lines again = read.lines.empty() ? Lines{""} : read.lines;
    EXPECT_EQ(options_read(dir.path() / "again.txt").lines, again) << c.text;
  }
  auto missing = options_read(dir.path() / "none.txt");
  EXPECT_TRUE(missing.lines.empty());
  EXPECT_FALSE(missing.read_error);
}

TEST(Options, AKeyIsItsExactBytesFollowedByTheSeparator) {
  const OptionLines options = of({"fullscreenMode:x", "Fullscreen:no", "lastServer:example.org:25565", "fullscreen:",
                                  "fullscreen:second", "shaderPack=a.zip"});
  struct Case {
    std::string key;
    char separator;
    std::optional<std::string> value;
  } cases[] = {
      {"fullscreen", ':', ""},  // the empty value is a value
      {"lastServer", ':', "example.org:25565"},
      {"shaderPack", '=', "a.zip"},
      {"shaderPack", ':', std::nullopt},
      {"fullscreenMode", ':', "x"},
      {"fullscreenmode", ':', std::nullopt},
      {"missing", ':', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(options_get(options, c.key, c.separator), c.value) << c.key;
}

TEST(Options, SettingReplacesTheFirstLineOfTheKeyOrAppends) {
  OptionLines options = of({"# header", "n:1", "other:x", "n:2"});
  options_set(options, "n", ':', "3");
  options_set(options, "new", ':', "v:w");
  EXPECT_EQ(options.lines, (Lines{"# header", "n:3", "other:x", "n:2", "new:v:w"}));
  EXPECT_EQ(options_get(options, "n", ':'), "3");
}

TEST(Options, ARoundTripKeepsEveryOtherLineAndEndsEachWithANewline) {
  test::TempHome home;
  const fs::path path = options_path("1.21.4");
  EXPECT_EQ(path, core::instance_dir("1.21.4") / "options.txt");
  test::write_text(path, "fullscreen:false\r\nlang:de_de\r\n\r\nguiScale:2");
  auto options = options_read(path);
  options_set(options, "fullscreen", ':', "true");
  ASSERT_TRUE(options_write(path, options));
  EXPECT_EQ(test::read_text(path), "fullscreen:true\nlang:de_de\n\nguiScale:2\n");
  EXPECT_EQ(test::names_beside(path), std::vector<std::string>{});
}

TEST(Options, WritingCreatesTheFolderAndAnEmptyListIsOneNewline) {
  test::TempDir dir;
  const fs::path iris = dir.path() / "game" / "config" / "iris.properties";
  OptionLines options = options_read(iris);
  options_set(options, "shaderPack", '=', "b.zip");
  ASSERT_TRUE(options_write(iris, options));
  EXPECT_EQ(test::read_text(iris), "shaderPack=b.zip\n");
  ASSERT_TRUE(options_write(iris, OptionLines{}));
  EXPECT_EQ(test::read_text(iris), "\n");
}

TEST(Options, WriteFailuresSayWhatFailed) {
  test::TempDir dir;
  test::write_text(dir.path() / "plain", "a file where a folder should be");
  auto folder = options_write(dir.path() / "plain" / "config" / "iris.properties", of({"a=1"}));
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("(os error "), std::string::npos) << folder.error();
  EXPECT_EQ(folder.error().find("nicht schreibbar"), std::string::npos) << folder.error();

  fs::create_directories(dir.path() / "taken" / "inside");  // a folder where the file should be
  auto file = options_write(dir.path() / "taken", of({"a:1"}));
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with(kav::platform::path_text(dir.path() / "taken") + " nicht schreibbar: ")) << file.error();
}

TEST(Options, AFileThatCannotBeReadIsNeverOverwritten) {
  test::TempDir dir;
  const fs::path path = dir.path() / "options.txt";
  test::write_text(path, "keybinds:many\nfullscreen:false\n");
  platform::set_read_failure_for_tests(path, std::make_error_code(std::errc::io_error));
  auto options = options_read(path);
  platform::set_read_failure_for_tests(path, {});
  EXPECT_TRUE(options.lines.empty());
  ASSERT_TRUE(options.read_error);
  options_set(options, "fullscreen", ':', "true");
  auto written = options_write(path, options);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(kav::platform::path_text(path) + " nicht schreibbar: ")) << written.error();
  EXPECT_EQ(test::read_text(path), "keybinds:many\nfullscreen:false\n");
}

}  // namespace
}  // namespace kav::play
