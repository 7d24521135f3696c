#include "shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capes/library.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(Setup, OpensTheMainWindowAsConfigured) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  std::optional<kav::platform::MainWindow> opened;
  auto result = kav::shell::setup(kav::shell::generate_context(), [&](const kav::platform::MainWindow& w) {
    opened = w;
    return std::expected<void, std::string>{};
  });
  ASSERT_TRUE(result);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->title, "Kavelnor Launcher");
  EXPECT_EQ(opened->url, "app://localhost/index.html");
  EXPECT_EQ(opened->width, 1240);
  EXPECT_EQ(opened->height, 760);
  EXPECT_EQ(opened->min_width, 1000);
  EXPECT_EQ(opened->min_height, 640);
  EXPECT_EQ(std::vector<int>(opened->background, opened->background + 4), (std::vector<int>{10, 10, 11, 255}));
  EXPECT_EQ(opened->icon_png.substr(1, 3), "PNG");
}

TEST(Setup, AppliesTheStoredLanguageAndRemovesLeftoverStartFiles) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  kav::core::set_current_language("de");
  kav::test::write_text(kav::core::launcher_home() / "settings.json", R"({"language": "fr"})");
  const fs::path instances = kav::core::instances_dir();
  kav::test::write_text(instances / "1.21.11" / "launch.args", "-Xmx2G");
  kav::test::write_text(instances / "1.21.11" / "options.txt", "fov:0");
  kav::test::write_text(instances / "1.20.1" / ".kavelnor-launcher.json", "{}");
  kav::test::write_text(instances / "stray-file", "x");

  auto result = kav::shell::setup(kav::shell::generate_context(),
                                  [](const kav::platform::MainWindow&) { return std::expected<void, std::string>{}; });
  ASSERT_TRUE(result);
  EXPECT_EQ(kav::core::current_language(), "fr");
  EXPECT_FALSE(fs::exists(instances / "1.21.11" / "launch.args"));
  EXPECT_TRUE(fs::exists(instances / "1.21.11" / "options.txt"));
  EXPECT_TRUE(fs::exists(instances / "1.20.1" / ".kavelnor-launcher.json"));
  EXPECT_EQ(kav::test::read_text(instances / "stray-file"), "x");
}

// A save cut off between its pictures and the index leaves pictures no entry names; the next start
// removes them, and never a picture an index it could not read might name.
TEST(Setup, RemovesCapePicturesThatNoIndexEntryNames) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  const fs::path capes = kav::core::capes_dir();
  const std::string index = R"({"images": [{"id": "kept"}], "favorites": [], "recent": [], "imported": []})";
  struct Case {
    std::string name;
    std::optional<std::string> index;  // none: no index at all
    bool orphans_go;
  };
  const Case cases[] = {
      {"an index that names one image", index, true},
      {"no index yet (a first save cut off)", std::nullopt, true},
      {"a damaged index", "{\"images\": [", false},
  };
  const std::vector<std::string> orphans = {"lost.png", "lost.thumb.png", "lost.src.png", "gone1.png"};
  const std::vector<std::string> others = {"notes.txt", "NOT-AN-ID.png", "papierkorb/old.png"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(capes);
    if (c.index) kav::test::write_text(capes / "studio.json", *c.index);
    for (const std::string& name : orphans) kav::test::write_text(capes / name, "\x89PNG");
    for (const std::string& name : others) kav::test::write_text(capes / name, "x");
    if (c.index) {
      for (const char* name : {"kept.png", "kept.thumb.png", "kept.src.png"}) kav::test::write_text(capes / name, "\x89PNG");
    }
    ASSERT_TRUE(kav::shell::setup(kav::shell::generate_context(),
                                  [](const kav::platform::MainWindow&) { return std::expected<void, std::string>{}; }));
    for (const std::string& name : orphans) EXPECT_EQ(fs::exists(capes / name), !c.orphans_go) << name;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(capes / name)) << name;
    if (c.index) {
      for (const char* name : {"kept.png", "kept.thumb.png", "kept.src.png"}) EXPECT_TRUE(fs::exists(capes / name)) << name;
    }
  }
}

TEST(Setup, AFirstStartWithoutALauncherHomeStillOpensTheWindow) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  bool opened = false;
  auto result = kav::shell::setup(kav::shell::generate_context(), [&](const kav::platform::MainWindow&) {
    opened = true;
    return std::expected<void, std::string>{};
  });
  EXPECT_TRUE(result);
  EXPECT_TRUE(opened);
  EXPECT_EQ(kav::core::current_language(), "en");  // no stored language
  EXPECT_FALSE(fs::exists(kav::core::instances_dir()));
}

TEST(Setup, AWindowThatCannotBeCreatedEndsSetupWithItsError) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  kav::test::write_text(kav::core::instances_dir() / "1.21.11" / "launch.args", "x");
  auto result = kav::shell::setup(kav::shell::generate_context(), [](const kav::platform::MainWindow&) {
    return std::expected<void, std::string>(std::unexpected("no display"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no display");
}

TEST(Setup, StartsTheGameWatcherOnceAfterTheWindowOpens) {
  kav::test::TempHome home;
  kav::test::LanguageGuard guard;
  std::vector<std::string> steps;
  auto opener = [&](bool works) {
    return [&steps, works](const kav::platform::MainWindow&) -> std::expected<void, std::string> {
      steps.push_back("window");
      if (!works) return std::unexpected("no display");
      return {};
    };
  };
  auto watcher = [&] { steps.push_back("watcher"); };
  ASSERT_TRUE(kav::shell::setup(kav::shell::generate_context(), opener(true), watcher));
  EXPECT_EQ(steps, (std::vector<std::string>{"window", "watcher"}));
  steps.clear();
  ASSERT_FALSE(kav::shell::setup(kav::shell::generate_context(), opener(false), watcher));
  EXPECT_EQ(steps, (std::vector<std::string>{"window"}));
}

}  // namespace
