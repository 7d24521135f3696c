// The Windows opener: the command lines it gives Explorer and rundll32, read back by a stand-in
// that takes the real programs' place. Built for Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "platform/native_path.h"
#include "platform/opener.h"
#include "platform/windows/opener.h"
#include "testkit.h"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path stand_in() {
  wchar_t self[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, size)).parent_path() / "kav_record_command_line.exe";
}

class Win32Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs_);
    fs::copy_file(stand_in(), programs_ / "explorer.exe");
    fs::copy_file(stand_in(), programs_ / "rundll32.exe");
  }

  // The command line that the stand-in `program` was started with, once it has written it.
  std::string command_line_of(const std::string& program) {
    const fs::path record = programs_ / path_from_text(program + ".txt");
    for (auto end = std::chrono::steady_clock::now() + test::scaled(10s);
         !fs::exists(record) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(20ms);
    if (!fs::exists(record)) return "(" + program + " was not started)";
    std::string line = test::read_text(record);
    fs::remove(record);
    return line;
  }

  std::string program(const std::string& name) const { return "\"" + path_text(programs_ / path_from_text(name)) + "\""; }

  test::TempDir dir_;
  // The programs' folder, too, holds a blank and letters outside ASCII, as "Program Files" and a
  // user's folder do.
  const fs::path programs_ = dir_.path() / path_from_text("Shell Programme \xC3\xA4");
  win::ScopedShellProgramFolder use_{programs_};
};

// Explorer reads commas and equals signs as separators, so every path goes in quotes; /select,
// and the quoted path make one field. Names hold blanks, letters outside ASCII (the folder's own
// name has a CJK name and an emoji), commas and equals signs.
TEST_F(Win32Opener, ExplorerGetsEveryPathInQuotes) {
  Opener& opener = kav::platform::opener();
  const fs::path plain = dir_.path() / "instances";
  const fs::path blanks = dir_.path() / path_from_text("Meine Welt \xC3\x9C");
  const fs::path separators = dir_.path() / "a,b=c";
  const fs::path report = dir_.path() / "crash-reports" / "crash 2025,1.txt";
  const fs::path shot = dir_.path() / "screenshots" / path_from_text("Bild \xC3\xA4 1.png");
  struct Case {
    std::string what;
    std::function<std::expected<void, std::string>()> open;
    std::string program, arguments;
  };
  const Case cases[] = {
      {"folder", [&] { return opener.open_folder(plain); }, "explorer.exe", "\"" + path_text(plain) + "\""},
      {"folder with blanks", [&] { return opener.open_folder(blanks); }, "explorer.exe", "\"" + path_text(blanks) + "\""},
      {"folder with separators", [&] { return opener.open_folder(separators); }, "explorer.exe",
       "\"" + path_text(separators) + "\""},
      {"report", [&] { return opener.open_text_file(report); }, "explorer.exe", "\"" + path_text(report) + "\""},
      {"file to select", [&] { return opener.reveal(shot); }, "explorer.exe", "/select,\"" + path_text(shot) + "\""},
      {"file with separators to select", [&] { return opener.reveal(separators / "x.png"); }, "explorer.exe",
       "/select,\"" + path_text(separators / "x.png") + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = c.open();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(command_line_of(c.program), program(c.program) + " " + c.arguments);
  }
}

// url.dll's handler has no wide entry point: rundll32 would hand it the link in the ANSI code
// page, so letters outside ASCII go percent-encoded, as the link's ASCII form; everything else as
// it is, in no quotes (an openable link holds no blank or quote).
TEST_F(Win32Opener, LinksGoToTheUrlHandlerInTheirAsciiForm) {
  const struct {
    std::string url, passed;
  } cases[] = {
      {"https://modrinth.com/mod/sodium?x=1&y=2#top", "https://modrinth.com/mod/sodium?x=1&y=2#top"},
      {"https://de.wikipedia.org/wiki/%C3%9Cbersicht", "https://de.wikipedia.org/wiki/%C3%9Cbersicht"},
      {"https://de.wikipedia.org/wiki/\xC3\x9C" "bersicht,a=b", "https://de.wikipedia.org/wiki/%C3%9Cbersicht,a=b"},
      {"https://\xE5\xB1\xB1\xE7\x94\xB0.example/\xF0\x9F\x8E\xAE", "https://%E5%B1%B1%E7%94%B0.example/%F0%9F%8E%AE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto opened = kav::platform::opener().open_url(c.url);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(command_line_of("rundll32.exe"), program("rundll32.exe") + " url.dll,FileProtocolHandler " + c.passed);
  }
}

TEST_F(Win32Opener, AProgramThatCannotStartIsAFailure) {
  fs::remove(programs_ / "explorer.exe");
  EXPECT_FALSE(kav::platform::opener().open_folder(dir_.path()));
  EXPECT_FALSE(fs::exists(programs_ / "explorer.exe.txt"));
}

}  // namespace
}  // namespace kav::platform
