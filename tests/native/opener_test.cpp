#include "platform/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private desktop with one recording program (GIO hands it local paths) as the default for folders, text and https links.
// GIO reads the XDG folders once per process, so all tests here share it.
struct Desktop {
  Desktop() {
    fs::path bin = home.root() / "bin" / "record";
    kav::test::write_text(bin, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + log().string() +
                                   "\"; done\n");
    fs::permissions(bin, fs::perms::owner_all);
    kav::test::write_text(home.root() / "xdg-data" / "applications" / "kav-record.desktop",
                          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + bin.string() +
                              " %U\nMimeType=inode/directory;text/plain;x-scheme-handler/https;\n");
    kav::test::write_text(home.root() / "xdg-config" / "mimeapps.list",
                          "[Default Applications]\ninode/directory=kav-record.desktop\ntext/plain=kav-record.desktop\n"
                          "x-scheme-handler/https=kav-record.desktop\n");
    setenv("XDG_DATA_DIRS", (home.root() / "no-system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.root() / "no-system-config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
  }
  fs::path log() const { return home.root() / "opened.txt"; }
  // Waits for the recording program and takes what it wrote.
  std::string take() const {
    for (int i = 0; i < 100 && !fs::exists(log()); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
    std::string text = kav::test::read_text(log());
    fs::remove(log());
    return text;
  }
  kav::test::TempHome home;
};

Desktop& desktop() {
  static auto* d = new Desktop();
  return *d;
}

TEST(Opener, FoldersOpenWithTheDefaultFileManager) {
  auto& d = desktop();
  fs::path folder = d.home.root() / "my folder";
  fs::create_directories(folder);
  auto opened = kav::platform::opener().open_folder(folder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(d.take(), folder.string() + "\n");
}

TEST(Opener, ReportsOpenWithTheTextProgramWhateverTheirName) {
  auto& d = desktop();
  fs::path log = d.home.root() / "crash-2025.LOG";
  kav::test::write_text(log, "#!/bin/sh\necho not run\n");
  auto opened = kav::platform::opener().open_text_file(log);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(d.take(), log.string() + "\n");
}

TEST(Opener, LinksOpenWithTheDefaultBrowser) {
  auto& d = desktop();
  ASSERT_TRUE(kav::platform::opener().open_url("https://example.invalid/a?b=c&d"));
  EXPECT_EQ(d.take(), "https://example.invalid/a?b=c&d\n");
}

TEST(Opener, RevealWithoutAFileManagerOnTheBusOpensTheFolder) {
  auto& d = desktop();
  fs::path shot = d.home.root() / "shots" / "a.png";
  kav::test::write_text(shot, "png");
  ASSERT_TRUE(kav::platform::opener().reveal(shot));
  EXPECT_EQ(d.take(), (d.home.root() / "shots").string() + "\n");
}

}  // namespace
