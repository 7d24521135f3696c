#include "play/screenshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "install/instance.h"
#include "platform/opener.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::Json;
using kav::test::call_command;

// Records what it is asked to reveal; opening anything fails the test.
class RevealRecorder final : public kav::platform::Opener {
 public:
  std::expected<void, std::string> open_folder(const fs::path&) override { return refuse(); }
  std::expected<void, std::string> open_text_file(const fs::path&) override { return refuse(); }
  std::expected<void, std::string> open_url(const std::string&) override { return refuse(); }
  std::expected<void, std::string> reveal(const fs::path& p) override {
    revealed.push_back(p);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<fs::path> revealed;
  std::optional<std::string> failure;

 private:
  std::expected<void, std::string> refuse() {
    ADD_FAILURE() << "only reveal is expected";
    return {};
  }
};

// The tests share the one private home GIO sees (and with it the trash); each starts from an
// empty launcher home.
class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    kav::test::shared_home();
    fs::remove_all(kav::core::launcher_home());
    fs::remove_all(kav::test::trash_files().parent_path());
#ifdef _WIN32
    // Wine looks for its trash folders once per process and does not make them again.
    fs::create_directories(kav::test::trash_files());
    fs::create_directories(kav::test::trash_files().parent_path() / "info");
#endif
    kav::core::set_current_language("de");
  }

  // An installed instance, as the client install leaves it.
  static void install(const std::string& mc) {
    kav::install::Installed r{mc, "2.3.0", "k.jar", "0.16.14", "0.119.2", "f.jar", 21};
    kav::test::write_text(kav::core::instance_dir(mc) / kav::install::instance_record_name,
                          kav::install::installed_file_text(r));
    kav::test::write_text(kav::core::mods_dir(mc) / "k.jar", "jar");
    kav::test::write_text(kav::core::mods_dir(mc) / "f.jar", "jar");
  }

  static fs::path shot(const std::string& mc, const std::string& name, std::int64_t unix_seconds) {
    fs::path p = kav::core::instance_dir(mc) / "screenshots" / name;
    kav::test::write_text(p, "png");
    kav::test::set_file_time(p, unix_seconds);
    return p;
  }

  static std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto list = call_command("screenshots_list", Json::object());
    for (const auto& e : *list)
      out.push_back(e["mc"].get<std::string>() + "/" + e["name"].get<std::string>());
    return out;
  }

  RevealRecorder opener;
  kav::platform::ScopedOpener use_opener{opener};
};

TEST_F(Screenshots, ListsThePicturesOfInstalledInstancesNewestFirst) {
  EXPECT_EQ(*call_command("screenshots_list", Json::object()), Json::array());
  install("1.21.11");
  install("1.21.4");
  EXPECT_EQ(*call_command("screenshots_list", Json::object()), Json::array()) << "no screenshots folder";

  fs::path a = shot("1.21.11", "same-time.png", 1700000000);
  shot("1.21.4", "same-time.png", 1700000000);
  shot("1.21.4", "SHOT.PNG", 1800000000);
  shot("1.21.4", "shot.jpg", 1900000000);
#ifndef _WIN32  // mingw's C runtime misreads file times before 1970
  shot("1.21.4", "old.png", -100);
#endif
  fs::create_directories(kav::core::instance_dir("1.21.4") / "screenshots" / "folder.png");
  kav::test::set_file_time(kav::core::instance_dir("1.21.4") / "screenshots" / "folder.png", 1600000000);
  shot("1.20.1", "not-installed.png", 1800000000);

  EXPECT_EQ(listed(), (std::vector<std::string>{"1.21.4/SHOT.PNG", "1.21.4/same-time.png", "1.21.11/same-time.png",
                                                "1.21.4/folder.png"}));
  auto list = *call_command("screenshots_list", Json::object());
  EXPECT_EQ(kav::to_text(list[2]), kav::to_text(kav::OrderedJson{
                                       {"mc", "1.21.11"}, {"name", "same-time.png"}, {"path", kav::platform::path_text(a)}, {"time", 1700000000}}));
}

TEST_F(Screenshots, DeleteMovesThePictureToTheTrash) {
  fs::path p = shot("1.21.4", "2024-01-01_12.00.00.png", 1700000000);
  EXPECT_EQ(*call_command("screenshot_delete", {{"mc", "1.21.4"}, {"name", "2024-01-01_12.00.00.png"}}), nullptr);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(kav::test::read_text(kav::test::trash_files() / "2024-01-01_12.00.00.png"), "png");
  EXPECT_EQ(*call_command("screenshot_delete", {{"mc", "1.21.4"}, {"name", "2024-01-01_12.00.00.png"}}), nullptr)
      << "a picture that is gone counts as deleted";
}

TEST_F(Screenshots, OnlyAPictureOfTheScreenshotsFolderCanBeAddressed) {
  fs::path keep = shot("1.21.4", "keep.png", 1700000000);
  kav::test::write_text(kav::core::instance_dir("1.21.4") / "secret.png", "x");
  struct Case {
    std::string mc, name, message;
  } cases[] = {
      {"1.21.4", "../secret.png", "Ungültiger Dateiname"},
      {"1.21.4", "sub/keep.png", "Ungültiger Dateiname"},
      {"1.21.4", "..png", "Ungültiger Dateiname"},
      {"1.21.4", "keep.jpg", "Ungültiger Dateiname"},
      {"1.21.4", "", "Ungültiger Dateiname"},
      {"../1.21.4", "keep.png", "Ungültige Version"},
      {"", "keep.png", "Ungültige Version"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"screenshot_delete", "screenshot_reveal"})
      EXPECT_EQ(call_command(command, {{"mc", c.mc}, {"name", c.name}}).error(), c.message) << command << " " << c.name;
  }
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(kav::core::instance_dir("1.21.4") / "secret.png"));
  EXPECT_TRUE(opener.revealed.empty());
}

#ifndef _WIN32  // Windows names are UTF-16: no name holds bytes that are not UTF-8
TEST_F(Screenshots, ANameThatIsNotUtf8IsListedAndDeletedForReal) {
  install("1.21.4");
  fs::path odd = shot("1.21.4", "bild\xFF.png", 1700000000);
  ASSERT_EQ(listed(), std::vector<std::string>{"1.21.4/bild\xEF\xBF\xBD.png"});
  EXPECT_EQ(*call_command("screenshot_delete", {{"mc", "1.21.4"}, {"name", "bild\xEF\xBF\xBD.png"}}), nullptr);
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(kav::test::trash_files() / "bild\xFF.png"));

  // Two files behind one listed name: neither is taken for the other.
  fs::path one = shot("1.21.4", "x\xFE.png", 1700000000), two = shot("1.21.4", "x\xFF.png", 1700000000);
  EXPECT_EQ(call_command("screenshot_delete", {{"mc", "1.21.4"}, {"name", "x\xEF\xBF\xBD.png"}}).error(),
            "Ungültiger Dateiname");
  EXPECT_TRUE(fs::exists(one) && fs::exists(two));
}
#endif

TEST_F(Screenshots, RevealShowsThePictureUnlessItsPathCannotBeQuoted) {
  fs::path p = shot("1.21.4", "a.png", 1700000000);
  EXPECT_EQ(*call_command("screenshot_reveal", {{"mc", "1.21.4"}, {"name", "a.png"}}), nullptr);
  EXPECT_EQ(opener.revealed, std::vector<fs::path>{p});

  opener.failure = "no file manager";
  EXPECT_EQ(call_command("screenshot_reveal", {{"mc", "1.21.4"}, {"name", "a.png"}}).error(), "no file manager");

  for (const char* folder : {"with\"quote", "with\ttab"}) {
    kav::test::ScopedEnv appdata("APPDATA", kav::platform::path_text(kav::test::shared_home().root() / folder));
    EXPECT_EQ(call_command("screenshot_reveal", {{"mc", "1.21.4"}, {"name", "a.png"}}).error(), "Ungültiger Pfad");
  }
  EXPECT_EQ(opener.revealed.size(), 2u);
}

}  // namespace
