#include "install/direct/asset_index.h"

#include <gtest/gtest.h>

namespace kav::install {
namespace {

TEST(AssetIndex, ReadsObjectsSkippingOtherKeysAndKeepsTheLaterOfTwoNames) {
  auto index = read_asset_index(R"({"map_to_resources": false, "objects": {
    "icons/a.png": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510a", "size": 3665, "extra": [1]},
    "sounds/b.ogg": {"hash": "BDF48EF6B5D0D23BBB02E17D04865216179F510A", "size": 3665},
    "icons/a.png": {"hash": "0000000000000000000000000000000000000000", "size": 1}
  }})");
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->objects.size(), 2u);
  EXPECT_EQ(index->objects.at("icons/a.png").size, 1u);
  EXPECT_EQ(index->objects.at("sounds/b.ogg").hash, "BDF48EF6B5D0D23BBB02E17D04865216179F510A");
  EXPECT_TRUE(read_asset_index(R"({"objects": {}})")->objects.empty());
}

TEST(AssetIndex, MalformedObjectsFailTheWholeIndex) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"objects twice", R"({"objects": {}, "objects": {}})", "duplicate field `objects`"},
      {"objects absent", R"({"version": 1})", "missing field `objects`"},
      {"size 1.5", R"({"objects": {"a": {"hash": "h", "size": 1.5}}})", "expected u64"},
      {"size negative", R"({"objects": {"a": {"hash": "h", "size": -4}}})", "expected u64"},
      {"size null", R"({"objects": {"a": {"hash": "h", "size": null}}})", "expected u64"},
      {"hash null", R"({"objects": {"a": {"hash": null, "size": 1}}})", "expected a string"},
      {"hash a number", R"({"objects": {"a": {"hash": 5, "size": 1}}})", "expected a string"},
      {"object without hash", R"({"objects": {"a": {"size": 1}}})", "missing field `hash`"},
  };
  for (const auto& c : cases) {
    auto index = read_asset_index(c.text);
    ASSERT_FALSE(index) << c.what;
    EXPECT_NE(index.error().find(c.error), std::string::npos) << c.what << ": " << index.error();
    EXPECT_NE(index.error().find(" at line "), std::string::npos) << c.what << ": " << index.error();
  }
}

}  // namespace
}  // namespace kav::install
