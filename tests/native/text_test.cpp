#include "core/text.h"

#include <gtest/gtest.h>

namespace kav::core {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalBadSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + r + "z"},
      {"cut\xC3", "cut" + r},
      {"cut\xE2\x82", "cut" + r},
      {"cut\xF0\x9F\x98", "cut" + r},
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},              // overlong form
      {"\xED\xA0\x80", r + r + r},      // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(CodePointCount, CountsCharactersNotBytes) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  EXPECT_EQ(code_point_count("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace kav::core
