#include "platform/trash.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/trash.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// GIO reads HOME and XDG_DATA_HOME once per process, so every test here works in the shared home.
using kav::test::shared_home;
using kav::test::trash_files;

TEST(Trash, MovesAFileToTheTrashWithItsRecord) {
  auto& home = shared_home();
  fs::path file = home.profile() / "screens" / "one.png";
  kav::test::write_text(file, "png");
  auto moved = kav::platform::move_to_trash(file);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(kav::test::read_text(trash_files() / "one.png"), "png");
  EXPECT_TRUE(fs::exists(shared_home().root() / "xdg-data" / "Trash" / "info" / "one.png.trashinfo"));
}

TEST(Trash, MovesAFolderWithEverythingInItInOneOperation) {
  auto& home = shared_home();
  fs::path folder = home.profile() / "instances" / "1.21.11";
  kav::test::write_text(folder / "mods" / "a.jar", "jar");
  kav::test::write_text(folder / ".kavelnor-launcher.json", "{}");
  ASSERT_TRUE(kav::platform::move_to_trash(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(kav::test::read_text(trash_files() / "1.21.11" / "mods" / "a.jar"), "jar");
  EXPECT_TRUE(fs::exists(trash_files() / "1.21.11" / ".kavelnor-launcher.json"));
}

TEST(Trash, APathThatDoesNotExistCountsAsMoved) {
  auto& home = shared_home();
  EXPECT_TRUE(kav::platform::move_to_trash(home.profile() / "never-there"));
  kav::test::write_text(home.profile() / "plain-file", "x");
  EXPECT_TRUE(kav::platform::move_to_trash(home.profile() / "plain-file" / "below"));
}

TEST(Trash, FailuresAreReportedNeverTakenForSuccess) {
  auto& home = shared_home();
  // The path cannot even be looked at: that is not "already gone".
  auto too_long = kav::platform::move_to_trash(home.profile() / std::string(300, 'n'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, ENAMETOOLONG);
  EXPECT_FALSE(too_long.error().in_use);

  // A file that exists but cannot go to the trash stays and is reported.
  auto proc = kav::platform::move_to_trash("/proc/self/status");
  ASSERT_FALSE(proc);
  EXPECT_FALSE(proc.error().text.empty());
  EXPECT_TRUE(fs::exists("/proc/self/status"));
}

TEST(Trash, BusyErrorsMeanTheFileIsInUse) {
  using kav::platform::linux_trash::failure_from_errno;
  using kav::platform::linux_trash::failure_from_gio;
  EXPECT_TRUE(failure_from_errno(EBUSY).in_use);
  EXPECT_TRUE(failure_from_errno(ETXTBSY).in_use);
  EXPECT_FALSE(failure_from_errno(EACCES).in_use);
  EXPECT_EQ(failure_from_errno(EACCES).code, EACCES);
  EXPECT_TRUE(failure_from_gio(G_IO_ERROR_BUSY, "busy").in_use);
  EXPECT_FALSE(failure_from_gio(G_IO_ERROR_PERMISSION_DENIED, "denied").in_use);
  EXPECT_EQ(g_io_error_from_errno(ETXTBSY), G_IO_ERROR_BUSY);
}

}  // namespace
