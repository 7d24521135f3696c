#include "platform/local_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  bool windows;
  bool posix;
};

TEST(LocalPath, WindowsAndPosixRules) {
  const Case cases[] = {
      {"C:\\", false, false},  // three bytes are not enough
      {"C:\\a", true, false},
      {"c:/Users/x/crash.txt", true, false},
      {"C:a\\b", false, false},
      {"1:\\a", false, false},
      {"\\\\server\\share\\a.txt", false, false},
      {"crash-reports\\a.txt", false, false},
      {"C:\\a\tb", false, false},
      {"C:\\a\nb", false, false},
      {"C:\\a\x7f", false, false},
      {"C:\\a\xc2\x85", false, false},  // U+0085
      {"C:\\a\xc2\xa0", true, false},   // U+00A0 is not a control character
      {"C:\\..\\x", true, false},
      {"/home/u/.kavelnor/instances/1.21.11/crash-reports/a.txt", false, true},
      {"/", false, true},
      {"//server/share", false, false},
      {"relative/a.txt", false, false},
      {"", false, false},
      {"/home/u/a\tb", false, false},
      {"/home/u/a\nb", false, false},
      {"/home/u/a\xc2\x9f", false, false},
      {"/home/ü/ä.log", false, true},
      {"/home/u/../x", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kav::platform::is_local_absolute_path_windows(c.text), c.windows) << c.text;
    EXPECT_EQ(kav::platform::is_local_absolute_path_posix(c.text), c.posix) << c.text;
#ifdef _WIN32
    EXPECT_EQ(kav::platform::is_local_absolute_path(c.text), c.windows) << c.text;
#else
    EXPECT_EQ(kav::platform::is_local_absolute_path(c.text), c.posix) << c.text;
#endif
  }
}

}  // namespace
