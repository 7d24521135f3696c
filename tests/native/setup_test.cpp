#include "shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "capes/library.h"
#include "core/encoding.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "fakes/cape_world.h"
#include "fakes/command_call.h"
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

std::expected<void, std::string> no_window(const kav::platform::MainWindow&) { return {}; }

void start_launcher() { ASSERT_TRUE(kav::shell::setup(kav::shell::generate_context(), no_window)); }

// The cape pictures in the capes folder (not in its bin), by name.
std::set<std::string> cape_pictures() {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(kav::core::capes_dir(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = kav::platform::path_text(it->path().filename());
    if (name.ends_with(".png")) names.insert(name);
  }
  return names;
}

// The start deletes no picture on the word of an index it does not understand whole, nor after a
// write has put a fresh index in place of such an one: two starts with a write between them keep
// every picture.
TEST(Setup, KeepsEveryCapePictureWhateverTheIndexSays) {
  struct Case {
    std::string name;
    std::optional<std::string> index;  // none: no index file
    bool dangling_link = false;
  };
  const Case cases[] = {
      {"an index cut short", R"({"images": [{"id": "a"}, {"id": "b"}, {"id": )"},
      {"an index with a trailing comma", R"({"images": [{"id": "a"}, {"id": "b"}, {"id": "c"},]})"},
      {"no index", std::nullopt},
      {"an index that is a dangling link", std::nullopt, true},
      {"an index with its images under another key", R"({"pictures": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})"},
      {"an index with an entry without an id", R"({"images": [{"id": "a"}, {"created": 5}, {"id": "c"}]})"},
      {"an index that names only one of them", R"({"images": [{"id": "a"}]})"},
  };
  const std::set<std::string> pictures = {"a.png", "a.thumb.png", "b.png", "b.thumb.png", "c.png", "c.src.png"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine makes no symbolic links (CreateSymbolicLinkW); the other cases run there too.
    if (c.dangling_link && kav::test::running_under_wine()) continue;
    kav::test::TempHome home;
    kav::test::LanguageGuard guard;
    const fs::path capes = kav::core::capes_dir();
    for (const std::string& name : pictures) kav::test::write_text(capes / kav::platform::path_from_text(name), "\x89PNG " + name);
    if (c.index) kav::test::write_text(capes / "studio.json", *c.index);
    if (c.dangling_link) fs::create_symlink(capes / "gone" / "studio.json", capes / "studio.json");

    start_launcher();
    EXPECT_EQ(cape_pictures(), pictures) << "after the first start";
    auto favorite = kav::test::call_command("cape_favorite", {{"key", "img:a"}});
    ASSERT_TRUE(favorite.has_value()) << favorite.error();
    start_launcher();
    EXPECT_EQ(cape_pictures(), pictures) << "after a write and a second start";
    for (const std::string& name : cape_pictures())
      EXPECT_EQ(kav::test::read_text(capes / kav::platform::path_from_text(name)), "\x89PNG " + name);
  }
}

// A save cut off between its pictures and its index leaves no picture behind after the next start,
// unless the index then may name more than it shows.
TEST(Setup, RemovesWhatASaveCutOffBeforeItsIndexWrote) {
  struct Case {
    std::string name;
    std::optional<std::string> index;
    bool cut_off_pictures_go;
  };
  const Case cases[] = {
      {"an index that names another image", R"({"images": [{"id": "kept"}], "favorites": ["img:kept"]})", true},
      {"the first save, before any index", std::nullopt, true},
      {"a damaged index", R"({"images": [{"id": "kept"},)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kav::test::TempHome home;
    kav::test::LanguageGuard guard;
    const fs::path capes = kav::core::capes_dir();
    if (c.index) {
      kav::test::write_text(capes / "studio.json", *c.index);
      for (const char* name : {"kept.png", "kept.thumb.png", "kept.src.png"}) kav::test::write_text(capes / name, "\x89PNG");
    }
    const std::set<std::string> before = cape_pictures();

    kav::capes::set_before_index_write_for_tests([] { throw std::runtime_error("cut off"); });
    const std::string picture = kav::core::png_data_url(kav::test::cape_png(64, 32));
    auto saved = kav::test::call_command("cape_save", {{"id", nullptr}, {"texture", picture}, {"thumb", picture}, {"source", picture}});
    kav::capes::set_before_index_write_for_tests(nullptr);
    ASSERT_FALSE(saved.has_value());
    ASSERT_EQ(cape_pictures().size(), before.size() + 3) << "the cut-off save wrote its three pictures";
    if (c.index) {
      EXPECT_EQ(kav::test::read_text(capes / "studio.json"), *c.index);
    }

    start_launcher();
    if (c.cut_off_pictures_go) {
      EXPECT_EQ(cape_pictures(), before);
    } else {
      EXPECT_EQ(cape_pictures().size(), before.size() + 3);
    }
    if (c.index) {
      EXPECT_EQ(kav::test::read_text(capes / "studio.json"), *c.index);
    }
    // A save that ran whole keeps its pictures over the next start.
    auto whole = kav::test::call_command("cape_save", {{"id", nullptr}, {"texture", picture}, {"thumb", picture}, {"source", nullptr}});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    const std::set<std::string> after_save = cape_pictures();
    start_launcher();
    EXPECT_EQ(cape_pictures(), after_save);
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
