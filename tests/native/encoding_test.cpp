#include "core/encoding.h"

#include <gtest/gtest.h>

namespace kav::core {
namespace {

TEST(Encoding, Base64FollowsTheStandardVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xfe", 3)), "-__-");
  EXPECT_EQ(base64url_encode("f"), "Zg");
}

TEST(Encoding, LargeInputsAreEncodedWhole) {
  std::string big(3 * (1 << 20) + 5, 'a');
  std::string encoded = base64_encode(big);
  EXPECT_EQ(encoded.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "YWFhYWE=");
}

TEST(Encoding, PercentAndFormEncodingKeepOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("a b/c?d=é~_.-"), "a%20b%2Fc%3Fd%3D%C3%A9~_.-");
  EXPECT_EQ(form_encode("a b+c&d"), "a+b%2Bc%26d");
  EXPECT_EQ(form_encode({{"client_id", "x y"}, {"scope", "a&b"}}), "client_id=x+y&scope=a%26b");
  EXPECT_EQ(form_encode(std::vector<std::pair<std::string, std::string>>{}), "");
}

// The form rule of the URL standard: "*" is kept and "~" escaped, where a URL path does the opposite.
TEST(Encoding, FormEncodingFollowsTheBrowsersFormRule) {
  struct Case {
    std::string_view text, form;
  };
  const Case cases[] = {
      {"*", "*"},         {"~", "%7E"},  {"a*b~c", "a*b%7Ec"}, {"-._", "-._"},
      {"!'()", "%21%27%28%29"}, {"x y", "x+y"}, {"é", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.text), c.form) << c.text;
  EXPECT_EQ(form_encode({{"code", "A~b*"}}), "code=A%7Eb*");
  EXPECT_EQ(percent_encode("*~"), "%2A~");
}

TEST(Encoding, PngDataUrl) {
  EXPECT_EQ(png_data_url(std::string("\x89PNG", 4)), "data:image/png;base64,iVBORw==");
}

}  // namespace
}  // namespace kav::core
