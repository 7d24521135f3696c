#include "platform/linux/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/setup.h"
#include "testkit.h"

namespace {

namespace fonts = kav::platform::linux_fonts;

// The system's own configuration file, as fontconfig finds it.
std::string system_config() {
  FcChar8* name = FcConfigFilename(nullptr);
  std::string path = name ? reinterpret_cast<const char*>(name) : "";
  if (name) FcStrFree(name);
  return path;
}

// A configuration loaded from `text`, with the machine's fonts.
struct Config {
  FcConfig* config = nullptr;
  explicit Config(const std::string& text, const std::filesystem::path& file) {
    kav::test::write_text(file, text);
    config = FcConfigCreate();
    ok = FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) &&
         FcConfigBuildFonts(config);
  }
  ~Config() { FcConfigDestroy(config); }
  bool ok = false;

  // The families a query for `families` asks for once the configuration's rules have run.
  std::vector<std::string> query(const std::vector<std::string>& families) const {
    FcPattern* pattern = FcPatternCreate();
    for (const auto& f : families) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    std::vector<std::string> out;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
      out.push_back(reinterpret_cast<const char*>(value));
    FcPatternDestroy(pattern);
    return out;
  }
};

const std::string missing_name = "Kavelnor No Such Family";

TEST(EngineFonts, AFamilyIsMissingWhenNoFontHasItAndNoRuleOfTheUsersBindsItElsewhere) {
  kav::test::TempDir dir;
  const std::string text = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include>" + system_config() +
                           "</include>\n"
                           "  <alias binding=\"strong\"><family>Kavelnor Aliased</family>"
                           "<prefer><family>DejaVu Sans</family></prefer></alias>\n</fontconfig>\n";
  Config c(text, dir.path() / "user.conf");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(fonts::missing_families(c.config, {"DejaVu Sans", missing_name, "Kavelnor Aliased", "dejavu sans mono"}),
            (std::vector<std::string>{missing_name}));
}

TEST(EngineFonts, OnlyAQueryThatBeginsWithAMissingFamilyIsCutShort) {
  kav::test::TempDir dir;
  const std::vector<std::string> missing{missing_name, "A & <B>"};
  Config plain("<?xml version=\"1.0\"?>\n<fontconfig><include>" + system_config() + "</include></fontconfig>\n",
               dir.path() / "plain.conf");
  Config cut(fonts::config_text(system_config(), missing), dir.path() / "cut.conf");
  ASSERT_TRUE(plain.ok && cut.ok);
  ASSERT_GT(plain.query({missing_name}).size(), 3u);  // the fallback families that the rule drops
  EXPECT_EQ(cut.query({missing_name}), (std::vector<std::string>{missing_name}));
  EXPECT_EQ(cut.query({"A & <B>"}), (std::vector<std::string>{"A & <B>"}));
  // Every other query asks for what it asked for before.
  for (const std::vector<std::string>& q : std::vector<std::vector<std::string>>{
           {"sans-serif"}, {"system-ui"}, {"monospace"}, {"DejaVu Sans", missing_name}, {"Segoe UI"}})
    EXPECT_EQ(cut.query(q), plain.query(q)) << q.front();
}

TEST(EngineFonts, TheShellNamesTheFamiliesThePageAsksForFirst) {
  std::ifstream css(std::string(KAV_SOURCE_DIR) + "/src/styles.css");
  const std::string text((std::istreambuf_iterator<char>(css)), std::istreambuf_iterator<char>());
  std::set<std::string> named;
  const std::regex stack(R"((--sans|--mono):([^;]*);)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), stack); it != std::sregex_iterator(); ++it) {
    const std::string families = (*it)[2];
    const std::regex family(R"re(\s*"?([^",]+?)"?\s*(,|$))re");
    for (auto f = std::sregex_iterator(families.begin(), families.end(), family); f != std::sregex_iterator(); ++f)
      if (!std::set<std::string>{"system-ui", "sans-serif", "monospace"}.contains((*f)[1])) named.insert((*f)[1]);
  }
  EXPECT_FALSE(named.empty());
  const auto listed = kav::shell::page_first_choice_fonts();
  EXPECT_EQ(named, std::set<std::string>(listed.begin(), listed.end()));
}

}  // namespace
