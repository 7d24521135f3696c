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

// Names that show alike each have a key of their own that finds them exactly, and a key that names
// no single file name in the folder is refused, never followed out of it.
TEST(FileNames, AKeyFindsItsOneFileAmongNamesThatShowAlike) {
  test::TempDir dir;
  auto raw = [](const std::string& bytes) { return fs::path(fs::path::string_type(bytes.begin(), bytes.end())); };
  for (const char* name : {"twin\xFE.jar", "twin\xFD.jar", "?odd.jar"}) test::write_text(dir.path() / raw(name), name);
  struct Case {
    std::string name;
    std::optional<fs::path> file;  // none: refused
  } cases[] = {
      {platform::path_key(raw("twin\xFE.jar")), raw("twin\xFE.jar")},
      {platform::path_key(raw("twin\xFD.jar")), raw("twin\xFD.jar")},
      {"?7477696efe2e6a6172", raw("twin\xFE.jar")},
      {"?7477696EFD2E6A6172", raw("twin\xFD.jar")},
      {platform::path_key(raw("?odd.jar")), raw("?odd.jar")},  // a name that reads like a key gets one
      {"?2e2e", std::nullopt},                    // ".."
      {"?2e", std::nullopt},                      // "."
      {"?2e2e2f782e6a6172", std::nullopt},        // "../x.jar"
      {"?2f6574632f706173737764", std::nullopt},  // "/etc/passwd"
      {"?00", std::nullopt},
      {"?7", std::nullopt},
      {"?zz", std::nullopt},
      {"?", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_shown_file(dir.path(), c.name);
    if (c.file) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, dir.path() / *c.file);
      EXPECT_EQ(test::read_text(*found), platform::path_text(*c.file));
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "Ungültiger Dateiname");
    }
  }
  // A name that is text as it is is its own key.
  EXPECT_EQ(platform::path_key(platform::path_from_text("J\u00f6rg.jar")), "J\u00f6rg.jar");
  EXPECT_NE(platform::path_key(raw("twin\xFE.jar")), platform::path_key(raw("twin\xFD.jar")));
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

// Two names that differ only in a lone surrogate show alike; each key finds its own file.
TEST(FileNames, AKeyFindsItsOneFileAmongLoneSurrogateTwins) {
  test::TempDir dir;
  const fs::path high = dir.path() / fs::path(std::wstring(L"twin") + wchar_t(0xD800) + L".jar");
  const fs::path low = dir.path() / fs::path(std::wstring(L"twin") + wchar_t(0xDC00) + L".jar");
  test::write_text(high, "high");
  test::write_text(low, "low");
  if (!fs::exists(high) || !fs::exists(low)) GTEST_SKIP() << "this file system refuses names that are not valid UTF-16";
  EXPECT_EQ(platform::path_key(high.filename()), "?007400770069006ed800002e006a00610072");
  for (const fs::path& path : {high, low}) {
    auto found = find_shown_file(dir.path(), platform::path_key(path.filename()));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, path);
  }
}
#endif

}  // namespace
}  // namespace kav::core
