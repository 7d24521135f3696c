#include "core/language_commands.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/settings.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace kav::core {
namespace {

using test::call_sync_command;

TEST(LanguageCommands, GetLanguageAnswersTheStoredChoice) {
  test::TempHome home;
  test::LanguageGuard guard;
  set_current_language("en");
  EXPECT_EQ(call_sync_command("get_language", Json::object()), Json(""));  // nothing chosen yet
  auto set = call_sync_command("set_language", Json{{"lang", "uk-UA"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, Json("uk"));
  EXPECT_EQ(current_language(), "uk");
  EXPECT_EQ(call_sync_command("get_language", Json::object()), Json("uk"));
  EXPECT_EQ(read_settings().language, "uk");
  test::write_text(settings_path(), R"({"language": " PT_br "})");
  EXPECT_EQ(call_sync_command("get_language", Json::object()), Json("pt"));
  test::write_text(settings_path(), "broken");
  EXPECT_EQ(call_sync_command("get_language", Json::object()), Json(""));
}

TEST(LanguageCommands, SetLanguageKeepsTheOtherSettingsAndRefusesUnknownLanguages) {
  test::TempHome home;
  test::LanguageGuard guard;
  set_current_language("fr");
  test::write_text(settings_path(), R"({"width": 100, "selected": "1.21.11"})");
  auto refused = call_sync_command("set_language", Json{{"lang", "xx"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), tr("Diese Sprache gibt es im Launcher nicht."));
  EXPECT_EQ(current_language(), "fr");
  EXPECT_EQ(test::read_text(settings_path()), R"({"width": 100, "selected": "1.21.11"})");

  ASSERT_TRUE(call_sync_command("set_language", Json{{"lang", "DE"}}));
  Settings stored = read_settings();
  EXPECT_EQ(stored.language, "de");
  EXPECT_EQ(stored.selected, "1.21.11");
  EXPECT_EQ(stored.width, 640u);  // written repaired
  EXPECT_EQ(current_language(), "de");
  // The refusal itself is now in German.
  EXPECT_EQ(call_sync_command("set_language", Json{{"lang", ""}}).error(), "Diese Sprache gibt es im Launcher nicht.");

  for (const Json& args : {Json::object(), Json{{"lang", nullptr}}, Json{{"lang", 5}}}) {
    auto bad = call_sync_command("set_language", args);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("lang"), std::string::npos) << bad.error();
  }
}

TEST(LanguageCommands, AFailedSaveChangesNeitherFileNorLanguage) {
  test::TempHome home;
  test::LanguageGuard guard;
  set_current_language("fr");
  std::filesystem::create_directories(settings_path() / "blocked");
  auto failed = call_sync_command("set_language", Json{{"lang", "ja"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(current_language(), "fr");
  EXPECT_TRUE(std::filesystem::is_directory(settings_path()));
}

TEST(LanguageCommands, I18nTableAnswersTheTableOfTheLanguage) {
  const TranslationTables& tables = build_translations();
  struct Case {
    std::string lang;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{"", "en"}, {"xx", "en"}, {"DE", "de"}, {"ja-JP", "ja"}, {" ru ", "ru"}}) {
    SCOPED_TRACE(c.lang);
    auto answer = call_sync_command("i18n_table", Json{{"lang", c.lang}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, tables.at(c.code));
  }
  EXPECT_EQ(call_sync_command("i18n_table", Json{{"lang", "DE"}})->size(), 12u);
  EXPECT_FALSE(call_sync_command("i18n_table", Json::object()));
}

}  // namespace
}  // namespace kav::core
