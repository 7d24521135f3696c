// The commands that take a file by its name or path, with names outside ASCII in a home whose
// name is outside ASCII too (every test home is, see TempDir). On Windows text reaches the file
// system only through the launcher's conversion; these are the commands that once built paths
// from text directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/kinds.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "core/settings.h"
#include "fakes/command_call.h"
#include "install/direct/java.h"
#include "install/instance.h"
#include "install/progress.h"
#include "platform/native_path.h"
#include "shell/web_assets.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using platform::path_from_text;
using platform::path_text;
using test::call_command;

const std::string kMc = "1.21.4";
// A name with a letter outside ASCII and a space, a CJK name, an emoji.
const std::vector<std::string> kNames = {"J\u00f6rgs Pack", "\u5c71\u7530", "\U0001F3AE"};

// GIO (the recycle bin behind the deletes) sees one home per process: the tests share it and
// start from an empty launcher home.
class NonAsciiNames : public ::testing::Test {
 protected:
  void SetUp() override {
    test::shared_home();
    fs::remove_all(core::launcher_home());
    ASSERT_NE(path_text(core::launcher_home()).find(test::non_ascii_name), std::string::npos);
#ifdef _WIN32
    // Wine looks for its trash folders once per process and does not make them again.
    fs::create_directories(test::trash_files());
    fs::create_directories(test::trash_files().parent_path() / "info");
#endif
    install::Installed record{kMc, "2.3.0", "k.jar", "0.16.14", "0.119.2", "f.jar", 21};
    test::write_text(core::instance_dir(kMc) / path_from_text(install::instance_record_name),
                     install::installed_file_text(record));
  }
  fs::path drop() const { return test::shared_home().root() / path_from_text(std::string(test::non_ascii_name) + " drop"); }
  shell::AppState state;
};

TEST_F(NonAsciiNames, AScreenshotIsShownAndDeletedByItsName) {
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path shot = core::instance_dir(kMc) / "screenshots" / path_from_text(name + ".png");
    test::write_text(shot, "png of " + name);
    auto served = shell::serve_asset(core::instances_dir(), "default-src 'self'", "asset://localhost/" + path_text(shot));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "png of " + name);
    ASSERT_TRUE(call_command("screenshot_delete", {{"mc", kMc}, {"name", name + ".png"}}));
    EXPECT_FALSE(fs::exists(shot));
  }
}

TEST_F(NonAsciiNames, ModsAndPacksAreImportedSwitchedAndRemovedByTheirNames) {
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    test::write_text(drop() / path_from_text(name + ".jar"), "mod");
    auto copied = call_command("mods_import", {{"mc", kMc}, {"paths", {path_text(drop() / path_from_text(name + ".jar"))}}});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, Json::array({name + ".jar"}));
    const fs::path mods = content::content_dir(kMc, content::ContentKind::Mod);
    ASSERT_TRUE(fs::exists(mods / path_from_text(name + ".jar")));

    auto toggle = [&](const std::string& file, bool enabled) {
      return call_command("content_toggle", {{"mc", kMc}, {"kind", "mod"}, {"file", file}, {"enabled", enabled}}, &state);
    };
    ASSERT_TRUE(toggle(name + ".jar", false));
    EXPECT_TRUE(fs::exists(mods / path_from_text(name + ".jar.disabled")));
    EXPECT_FALSE(fs::exists(mods / path_from_text(name + ".jar")));
    ASSERT_TRUE(toggle(name + ".jar.disabled", true));
    EXPECT_TRUE(fs::exists(mods / path_from_text(name + ".jar")));
    ASSERT_TRUE(call_command("content_remove", {{"mc", kMc}, {"kind", "mod"}, {"file", name + ".jar"}}, &state));
    EXPECT_FALSE(fs::exists(mods / path_from_text(name + ".jar")));
  }
}

TEST_F(NonAsciiNames, APictureDroppedOnTheStudioIsRead) {
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path picture = drop() / path_from_text(name + ".png");
    test::write_text(picture, "png bytes");
    auto read = call_command("cape_read_image", {{"path", path_text(picture)}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "data:image/png;base64," + core::base64_encode("png bytes"));
  }
}

TEST_F(NonAsciiNames, AnOwnJavaIsFound) {
#ifdef _WIN32
  const std::string program = "javaw.exe";
#else
  const std::string program = "java";
#endif
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path java = drop() / path_from_text(name) / "bin" / path_from_text(program);
    test::write_text(java, "java");
    core::Settings settings;
    settings.java_path = path_text(java);
    test::RecordingEventSink events;
    install::ProgressReporter progress(events, kMc);
    auto found = install::install_java(platform::host_target(), settings, install::VersionJson{}, progress, false);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, java);
  }
}

}  // namespace
}  // namespace kav
