#include "content/packs.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

const char* kPacksMc = "1.21.4";

std::string options_text() { return test::read_text(play::options_path(kPacksMc)); }

TEST(Packs, EnablingAndDisablingRewriteBothResourcePackLists) {
  test::TempHome home;
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no options.txt
    std::string pack;
    bool enable;
    std::string after;
  } cases[] = {
      {"no list yet", "lang:de_de\n", "MyPack.zip", true,
       "lang:de_de\nresourcePacks:[\"vanilla\",\"file/MyPack.zip\"]\nincompatibleResourcePacks:[\"file/MyPack.zip\"]\n"},
      {"no file at all, disabling", std::nullopt, "x.zip", false, "resourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[]\n"},
      {"an empty list gets vanilla back", "resourcePacks:[]\nincompatibleResourcePacks:[]\n", "a.zip", true,
       "resourcePacks:[\"vanilla\",\"file/a.zip\"]\nincompatibleResourcePacks:[\"file/a.zip\"]\n"},
      {"listed twice, enabled again: once, at the end",
       "resourcePacks:[\"file/a.zip\",\"vanilla\",\"file/a.zip\"]\nincompatibleResourcePacks: [ \"file/a.zip\" ]\n", "a.zip", true,
       "resourcePacks:[\"vanilla\",\"file/a.zip\"]\nincompatibleResourcePacks:[\"file/a.zip\"]\n"},
      {"an unreadable list counts as empty", "resourcePacks:[\"vanilla\"] junk\n", "b.zip", true,
       "resourcePacks:[\"vanilla\",\"file/b.zip\"]\nincompatibleResourcePacks:[\"file/b.zip\"]\n"},
      {"non-ASCII names stay UTF-8", "resourcePacks:[\"vanilla\",\"file/Café.zip\"]\n", "Café.zip", false,
       "resourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[]\n"},
      {"other packs keep their order", "resourcePacks:[\"vanilla\",\"file/b.zip\",\"file/a.zip\",\"file/c.zip\"]\n", "a.zip",
       false, "resourcePacks:[\"vanilla\",\"file/b.zip\",\"file/c.zip\"]\nincompatibleResourcePacks:[]\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(core::instance_dir(kPacksMc));
    if (c.before) test::write_text(play::options_path(kPacksMc), *c.before);
    ASSERT_TRUE(set_resource_pack_enabled(kPacksMc, c.pack, c.enable)) << c.name;
    EXPECT_EQ(options_text(), c.after) << c.name;
  }
  EXPECT_EQ(read_enabled_resource_packs(kPacksMc), (std::vector<std::string>{"vanilla", "file/b.zip", "file/c.zip"}));
}

TEST(Packs, ShaderPackNamesAreEscapedAndReadBack) {
  struct Case {
    std::string name, written;
  } cases[] = {
      {"Café.zip", "Caf\\u00e9.zip"},
      {"a\\b.zip", "a\\\\b.zip"},
      {"x=y:#z .zip", "x=y:#z .zip"},
      {"\xF0\x9F\x98\x80.zip", "\\ud83d\\ude00.zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_shader_pack(c.name), c.written);
    EXPECT_EQ(unescape_shader_pack(c.written), c.name);
  }
  struct Read {
    std::string value, name;
  } reads[] = {
      {"\\u00E9", "é"}, {"\\u+0e9x", "éx"}, {"\\uZZ12x", "x"}, {"a\\", "a"}, {"\\u00e", "\x0e"}, {"\\ud800!", "\xEF\xBF\xBD!"},
      {"\\q", "q"},
  };
  for (const auto& r : reads) EXPECT_EQ(unescape_shader_pack(r.value), r.name) << r.value;
}

TEST(Packs, TheActiveShaderPackFollowsEnableShaders) {
  test::TempHome home;
  EXPECT_EQ(read_active_shader_pack(kPacksMc), std::nullopt);
  ASSERT_TRUE(set_shader_pack(kPacksMc, "Café.zip"));  // creates the config folder
  EXPECT_EQ(test::read_text(iris_properties_path(kPacksMc)), "shaderPack=Caf\\u00e9.zip\nenableShaders=true\n");
  EXPECT_EQ(read_active_shader_pack(kPacksMc), "Café.zip");
  ASSERT_TRUE(set_shader_pack(kPacksMc, std::nullopt));
  EXPECT_EQ(test::read_text(iris_properties_path(kPacksMc)), "shaderPack=Caf\\u00e9.zip\nenableShaders=false\n");
  EXPECT_EQ(read_active_shader_pack(kPacksMc), std::nullopt);

  struct Case {
    std::string text;
    std::optional<std::string> active;
  } cases[] = {
      {"enableShaders=False\nshaderPack=a.zip\n", "a.zip"},
      {"enableShaders=false  \nshaderPack=a.zip\n", std::nullopt},
      {"shaderPack=  a.zip \n", "a.zip"},
      {"shaderPack=\n", std::nullopt},
      {"shaderPack:a.zip\n", std::nullopt},
      {"enableShaders=true\n", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_text(iris_properties_path(kPacksMc), c.text);
    EXPECT_EQ(read_active_shader_pack(kPacksMc), c.active) << c.text;
  }
}

}  // namespace
}  // namespace kav::content
