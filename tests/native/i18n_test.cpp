#include "core/i18n.h"

#include <gtest/gtest.h>

#include <thread>

#include "build_config.h"
#include "testkit.h"

namespace kav::core {
namespace {

// Runs first in this file: nothing has set the language yet.
TEST(I18n, TheProcessStartsInGerman) { EXPECT_EQ(current_language(), "de"); }

TranslationTables small_tables() {
  return {
      {"en", Json{{"Nur Englisch", "English only"},
                  {"Beide", "Both (en)"},
                  {"Leer", "Empty (en)"},
                  {"Noch {n} Tage bis Weihnachten", {{"one", "{n} day to Christmas"}, {"other", "{n} days to Christmas"}}}}},
      {"de", Json{{"Noch {n} Tage bis Weihnachten", {{"one", "Noch {n} Tag bis Weihnachten"}, {"other", "Noch {n} Tage bis Weihnachten"}}},
                  {"Leer", "sollte nie gelesen werden"}}},
      {"fr", Json{{"Beide", "Les deux"},
                  {"Leer", ""},
                  {"Plural leer", {{"one", "un"}, {"other", ""}}},
                  {"Plural ohne other", {{"one", "un"}}},
                  {"Zahl", 5}}},
      {"ja", Json{{"Noch {n} Tage bis Weihnachten", {{"other", "クリスマスまであと{n}日"}}}}},
      {"pl", Json::object()},
  };
}

TEST(I18n, TranslationFallsBackToEnglishExceptForGerman) {
  test::LanguageGuard guard;
  ScopedTranslations tables(small_tables());
  struct Case {
    std::string language;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fr", "Beide", "Les deux"},
      {"fr", "Nur Englisch", "English only"},
      {"fr", "Unbekannt", "Unbekannt"},
      {"fr", "Leer", "Empty (en)"},           // an empty string falls back
      {"fr", "Plural leer", ""},              // an empty "other" form does not
      {"fr", "Plural ohne other", "Plural ohne other"},
      {"fr", "Zahl", "Zahl"},
      {"fr", "Noch {n} Tage bis Weihnachten", "{n} days to Christmas"},
      {"de", "Noch {n} Tage bis Weihnachten", "Noch {n} Tage bis Weihnachten"},
      {"de", "Nur Englisch", "Nur Englisch"},  // German never asks English
      {"de", "Leer", "sollte nie gelesen werden"},
      {"ja", "Noch {n} Tage bis Weihnachten", "クリスマスまであと{n}日"},
      {"ja", "Beide", "Both (en)"},
      {"pl", "Beide", "Both (en)"},           // an empty table
      {"ko", "Beide", "Both (en)"},           // no table at all
      {"en", "Beide", "Both (en)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " / " + c.text);
    set_current_language(c.language);
    EXPECT_EQ(tr(c.text), c.expected);
  }
}

TEST(I18n, LookupAnswersNothingWhereTheTableHasNothing) {
  ScopedTranslations tables(small_tables());
  EXPECT_EQ(lookup_translation("fr", "Beide"), "Les deux");
  EXPECT_EQ(lookup_translation("fr", "Leer"), std::nullopt);
  EXPECT_EQ(lookup_translation("fr", "Plural leer"), "");
  EXPECT_EQ(lookup_translation("xx", "Beide"), std::nullopt);
  EXPECT_EQ(lookup_translation("fr", "beide"), std::nullopt);  // keys match byte for byte
}

TEST(I18n, NormalizeLanguage) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"pt-BR", "pt"},       {"PT_br", "pt"},   {" pt ", "pt"},      {"\tpt\n", "pt"},
      {"\xE3\x80\x80pt", "pt"},  // ideographic space is white space
      {"zh-Hans", "zh"},     {"DE-de", "de"},   {" DE-de ", "de"},   {"uk-UA", "uk"},
      {"ko", "ko"},          {"en", "en"},      {"english", std::nullopt},
      {"", std::nullopt},    {"-en", std::nullopt}, {"deutsch", std::nullopt},
      {"xx", std::nullopt},  {"e n", std::nullopt},  {"pt BR", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(normalize_language(c.text), c.code);
  }
}

TEST(I18n, SettingALanguageStoresItsCodeOrEnglish) {
  test::LanguageGuard guard;
  set_current_language(" FR-ca");
  EXPECT_EQ(current_language(), "fr");
  set_current_language("klingon");
  EXPECT_EQ(current_language(), "en");
  set_current_language("");
  EXPECT_EQ(current_language(), "en");
}

TEST(I18n, TheBuiltInTablesAreEmbedded) {
  const TranslationTables& tables = build_translations();
  ASSERT_EQ(tables.size(), 13u);
  for (std::string_view code : language_codes) EXPECT_TRUE(tables.at(std::string(code)).is_object()) << code;
  // The German table is the 11 plural objects and nothing else.
  const Json& de = tables.at("de");
  EXPECT_EQ(de.size(), 12u);
  for (const auto& [key, value] : de.items()) {
    EXPECT_TRUE(value.is_object()) << key;
    EXPECT_EQ(value.value("other", ""), key);
  }
  EXPECT_EQ(&build_translations(), &tables);  // built once
}

TEST(I18n, TheVendorHostIsFilledInAtBuildTime) {
  test::LanguageGuard guard;
  const Json& en = build_translations().at("en");
  ASSERT_FALSE(en.empty()) << "no English table";
  for (const auto& [key, value] : en.items()) {
    EXPECT_EQ(key.find("@KAVELNOR_VENDOR_HOST@"), std::string::npos) << key;
    if (value.is_string()) {
      EXPECT_EQ(value.get<std::string>().find("@KAVELNOR_VENDOR_HOST@"), std::string::npos);
    }
  }
  set_current_language("en");
  const std::string key = std::string("Die Versionsliste von ") + build::vendor_host + " ließ sich nicht laden. {error}";
  const std::string english = tr(key);
  EXPECT_NE(english, key);
  EXPECT_NE(english.find(build::vendor_host), std::string::npos) << english;
}

TEST(I18n, TrIsSafeWhileTheLanguageChanges) {
  test::LanguageGuard guard;
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; !stop; ++i) set_current_language(i % 2 ? "fr" : "de");
  });
  for (int i = 0; i < 2000; ++i) {
    std::string text = tr("Noch {n} Tage bis Weihnachten");
    ASSERT_FALSE(text.empty());
  }
  stop = true;
  switcher.join();
}

TEST(I18n, PlaceholdersAreReplacedEverywhere) {
  EXPECT_EQ(fill_placeholder("{n} von {n}", "{n}", "3"), "3 von 3");
  EXPECT_EQ(fill_placeholder("{error}", "{error}", "{error}!"), "{error}!");
  EXPECT_EQ(fill_placeholder("ohne", "{x}", "y"), "ohne");
}

}  // namespace
}  // namespace kav::core
