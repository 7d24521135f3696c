// The translation tables as data: every table but German holds exactly the known keys in their
// order, with plural forms per language and every placeholder and tag of its key.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/native_path.h"
#include "core/json.h"

namespace kav {
namespace {

const std::filesystem::path kSource = KAV_SOURCE_DIR;

OrderedJson load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return OrderedJson::parse(text.str());
}

// Placeholders such as {n} and tags such as <b> and </b>, as a sorted list.
std::multiset<std::string> markers(const std::string& s) {
  static const std::regex marker(R"(\{[a-z_]+\}|</?[a-z]+>)");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), marker); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(TranslationTables, EveryTableHoldsExactlyTheKeysWithTheirPlurals) {
  const OrderedJson keys = load(kSource / "tests/native/data/translation_keys.json");
  ASSERT_EQ(keys.size(), 584u);
  const OrderedJson german = load(kSource / "app/i18n/de.json");
  ASSERT_EQ(german.size(), 12u);

  const std::vector<std::pair<std::string, std::vector<std::string>>> languages = {
      {"en", {"one", "other"}},          {"es", {"one", "many", "other"}},
      {"pt", {"one", "many", "other"}},  {"fr", {"one", "many", "other"}},
      {"it", {"one", "many", "other"}},  {"pl", {"one", "few", "many", "other"}},
      {"ru", {"one", "few", "many", "other"}}, {"uk", {"one", "few", "many", "other"}},
      {"tr", {"one", "other"}},          {"zh", {"other"}},
      {"ja", {"other"}},                 {"ko", {"other"}},
  };
  for (const auto& [code, categories] : languages) {
    SCOPED_TRACE(code);
    const OrderedJson table = load(kSource / "app/i18n" / kav::platform::path_from_text(code + ".json"));
    ASSERT_EQ(table.size(), keys.size());
    std::size_t index = 0;
    for (const auto& [key, value] : table.items()) {
      ASSERT_EQ(key, keys[index++].get<std::string>());
      const auto expected = markers(key);
      if (german.contains(key)) {
        ASSERT_TRUE(value.is_object()) << key;
        std::vector<std::string> found;
        for (const auto& [category, form] : value.items()) {
          found.push_back(category);
          ASSERT_TRUE(form.is_string()) << key;
          EXPECT_FALSE(form.get<std::string>().empty()) << key;
          EXPECT_EQ(markers(form.get<std::string>()), expected) << key << " / " << category;
        }
        EXPECT_EQ(found, categories) << key;
      } else {
        ASSERT_TRUE(value.is_string()) << key;
        EXPECT_FALSE(value.get<std::string>().empty()) << key;
        EXPECT_EQ(markers(value.get<std::string>()), expected) << key;
      }
    }
  }
}

TEST(TranslationTables, GermanHoldsThePluralKeysOnly) {
  const OrderedJson german = load(kSource / "app/i18n/de.json");
  for (const auto& [key, value] : german.items()) {
    ASSERT_TRUE(value.is_object()) << key;
    EXPECT_EQ(value.size(), 2u) << key;
    EXPECT_EQ(value["other"], key);
    EXPECT_FALSE(value["one"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace kav
