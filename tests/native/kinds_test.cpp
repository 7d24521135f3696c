#include "content/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/paths.h"
#include "core/text.h"
#include "testkit.h"

namespace kav::content {
namespace {

using Versions = std::vector<std::string>;

TEST(ContentKinds, OnlyTheThreeExactValuesAreKinds) {
  for (const auto& [text, folder] : {std::pair{"mod", "mods"}, {"resourcepack", "resourcepacks"}, {"shader", "shaderpacks"}}) {
    auto kind = parse_content_kind(text);
    ASSERT_TRUE(kind) << text;
    EXPECT_EQ(kind_value(*kind), text);
    EXPECT_EQ(kind_folder(*kind), folder);
  }
  for (const char* text : {"Mod", "mods", "", "shader "}) {
    auto kind = parse_content_kind(text);
    ASSERT_FALSE(kind) << text;
    EXPECT_EQ(kind.error(), std::string("Unbekannte Art: ") + text);
  }
  test::TempHome home;
  EXPECT_EQ(content_dir("1.21.4", ContentKind::Shader), core::instance_dir("1.21.4") / "shaderpacks");
}

TEST(ContentKinds, GameVersionFamilies) {
  auto family_of_1_21 = [] {
    Versions v{"1.21", "1.21.1", "1.21.10", "1.21.11", "1.21.12"};
    for (int k = 2; k <= 9; ++k) v.push_back("1.21." + std::to_string(k));
    return v;
  };
  Versions with_rc = family_of_1_21();
  with_rc.insert(std::find(with_rc.begin(), with_rc.end(), "1.21.5") + 1, "1.21.5-rc1");
  Versions x5{"1.5", "1.5.1", "1.5.10", "1.5.11", "1.5.12", "1.5.2", "1.5.3", "1.5.4", "1.5.5", "1.5.6", "1.5.7",
              "1.5.8", "1.5.9", "1.x.5"};
  struct Case {
    std::string mc;
    Versions family;
  } cases[] = {
      {"1.20.4", {"1.20", "1.20.1", "1.20.10", "1.20.11", "1.20.12", "1.20.2", "1.20.3", "1.20.4", "1.20.5", "1.20.6",
                  "1.20.7", "1.20.8", "1.20.9"}},
      {"1.21", family_of_1_21()},
      {"1.21.5-rc1", with_rc},
      {"26.1", {"26.1", "26.1.1", "26.1.2", "26.1.3"}},
      {"26.2", {"26.1", "26.1.1", "26.1.2", "26.1.3", "26.2", "26.2.1", "26.2.2", "26.2.3"}},
      {"26.0", {"26.0"}},
      {"25w14a", {"25w14a"}},
      {"1.21-pre1", {"1.21-pre1"}},
      {"1.x.5", x5},
      {"2.4294967295", {"2.4294967295"}},  // no game has such a minor; the name stands alone
  };
  for (const auto& c : cases) EXPECT_EQ(compatible_game_versions(c.mc), c.family) << c.mc;
}

TEST(ContentKinds, SearchFacetsPerKind) {
  EXPECT_EQ(search_facets(ContentKind::Mod, "1.21.4"),
            R"([["project_type:mod"],["categories:fabric"],["versions:1.21.4"]])");
  EXPECT_EQ(search_facets(ContentKind::Shader, "26.1"),
            R"([["project_type:shader"],["categories:iris"],["versions:26.1","versions:26.1.1","versions:26.1.2","versions:26.1.3"]])");
  EXPECT_EQ(search_facets(ContentKind::ResourcePack, "25w14a"), R"([["project_type:resourcepack"],["versions:25w14a"]])");
}

TEST(ContentKinds, LauncherManagedNamesAfterUnicodeLowerCasing) {
  struct Case {
    std::string name;
    bool managed;
  } cases[] = {
      {"Kavelnor-Client.jar", true},
      {"FABRIC-API-0.100.jar", true},
      {"\xE2\x84\xAA" "avelnor-x.jar", true},  // KELVIN SIGN lower-cases to "k"
      {"fabric-api.jar", false},
      {"sodium.jar", false},
  };
  for (const auto& c : cases) {
    // Wine's case table has no lower case for the Kelvin sign; Windows' has.
    if (test::running_under_wine() && c.name.starts_with("\xE2\x84\xAA")) continue;
    EXPECT_EQ(is_launcher_managed(core::to_lower(c.name)), c.managed) << c.name;
  }
  EXPECT_EQ(core::to_lower("ÄPFEL-Ω.JAR"), "äpfel-ω.jar");
  EXPECT_EQ(core::to_lower("A\xFF" "B"), "a\xFF" "b");  // a stray byte stays as it is
}

TEST(ContentKinds, TrailingDisabledSuffixes) {
  EXPECT_EQ(without_disabled("x.jar.disabled.disabled"), "x.jar");
  EXPECT_EQ(without_disabled("x.jar.DISABLED"), "x.jar.DISABLED");
  EXPECT_EQ(without_disabled(".disabled"), "");
}

}  // namespace
}  // namespace kav::content
