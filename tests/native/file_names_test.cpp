#include "core/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/native_path.h"
#include "platform/os_error.h"
#include "testkit.h"

namespace kav::core {
namespace {

namespace fs = std::filesystem;

const std::string r = "\xEF\xBF\xBD";  // U+FFFD

#ifndef _WIN32
TEST(FileNames, BytesThatAreNoUtf8ShowAsOneReplacementEach) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"J\xC3\xB6rg.jar", "J\xC3\xB6rg.jar"},             // valid UTF-8 stays
      {"\xF0\x9F\x8E\xAE.png", "\xF0\x9F\x8E\xAE.png"},   // so does a character beyond the BMP
      {"J\xF6rg.jar", "J" + r + "rg.jar"},                  // Latin-1
      {"x\xFE\xFF.jar", "x" + r + r + ".jar"},              // one mark per byte
      {"x\xC0\xAF.jar", "x" + r + r + ".jar"},              // an overlong "/"
      {"x\xED\xA0\x80.jar", "x" + r + r + r + ".jar"},      // an encoded surrogate
      {"x\xE2\x82.jar", "x" + r + r + ".jar"},              // a sequence cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(shown_file_name(fs::path(fs::path::string_type(c.bytes.begin(), c.bytes.end()))), c.shown);
  }
}

// A shown name leads back to its file as long as it stands for one file only; a shown name that
// stands for none is an error, never the path of a file that is not there.
TEST(FileNames, AShownNameFindsItsFileAgain) {
  test::TempDir dir;
  auto make = [&](const std::string& bytes) {
    const fs::path path = dir.path() / fs::path(fs::path::string_type(bytes.begin(), bytes.end()));
    test::write_text(path, bytes);
    return path;
  };
  const fs::path latin1 = make("J\xF6rg.jar");
  const fs::path real_mark = make("mark" + r + ".jar");  // a name that really holds U+FFFD
  make("twin\xFE.jar");
  make("twin\xFF.jar");

  struct Case {
    std::string shown;
    std::optional<fs::path> file;
    std::string error;
  } cases[] = {
      {"J" + r + "rg.jar", latin1, ""},
      {"mark" + r + ".jar", real_mark, ""},
      {"twin" + r + ".jar", std::nullopt, "Ungültiger Dateiname"},
      {"gone" + r + ".jar", std::nullopt, platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory))},
      {"plain-missing.jar", dir.path() / "plain-missing.jar", ""},  // no mark: the name as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto found = find_shown_file(dir.path(), c.shown);
    if (c.file) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.file);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
    }
  }
}
#endif

TEST(FileNames, TextOutsideAsciiFindsItsFileAsItIs) {
  test::TempDir dir;
  const std::string name = "J\u00f6rgs Pack \u5c71\u7530 \U0001F3AE.zip";
  const fs::path path = dir.path() / platform::path_from_text(name);
  test::write_text(path, "zip");
  EXPECT_EQ(shown_file_name(path.filename()), name);
  auto found = find_shown_file(dir.path(), name);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(fs::equivalent(*found, path));
}

#ifdef _WIN32
// NTFS keeps names that are no valid UTF-16: such a name shows with U+FFFD and is found by it.
TEST(FileNames, ALoneSurrogateShowsAsAReplacementAndFindsItsFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / fs::path(std::wstring(L"lone") + wchar_t(0xD800) + L".jar");
  test::write_text(path, "jar");
  if (!fs::exists(path)) GTEST_SKIP() << "this file system refuses names that are not valid UTF-16";
  EXPECT_EQ(shown_file_name(path.filename()), "lone" + r + ".jar");
  auto found = find_shown_file(dir.path(), "lone" + r + ".jar");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, path);
}
#endif

}  // namespace
}  // namespace kav::core
