#include "shell/recycle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/i18n.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(RecycleBin, FailureMessagesAreTranslatedWithTheirCode) {
  kav::test::LanguageGuard guard;
  kav::core::set_current_language("de");
  struct Case {
    kav::platform::TrashFailure failure;
    std::string message;
  } cases[] = {
      {{true, 16, "busy"}, "Die Datei wird gerade benutzt. Schließ zuerst Minecraft."},
      {{false, 2, "x"}, "Löschen fehlgeschlagen (Fehler 2)"},
      {{false, -5, "x"}, "Löschen fehlgeschlagen (Fehler -5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kav::shell::recycle_failure_message(c.failure), c.message);

  kav::core::set_current_language("en");
  EXPECT_EQ(kav::shell::recycle_failure_message({true, 16, ""}),
            *kav::core::lookup_translation("en", "Die Datei wird gerade benutzt. Schließ zuerst Minecraft."));
  EXPECT_NE(kav::shell::recycle_failure_message({true, 16, ""}),
            "Die Datei wird gerade benutzt. Schließ zuerst Minecraft.");
}

TEST(RecycleBin, MovesToTheTrashAndReportsWhatCannotBeMoved) {
  // The trash is GIO's, which sees one home per process.
  auto& home = kav::test::shared_home();
  kav::test::LanguageGuard guard;
  kav::core::set_current_language("de");
  fs::path folder = home.appdata() / ".kavelnor" / "instances" / "1.21.11";
  kav::test::write_text(folder / "mods" / "a.jar", "jar");
  ASSERT_TRUE(kav::shell::move_to_recycle_bin(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(kav::shell::move_to_recycle_bin(folder));  // already gone

#ifndef _WIN32  // a file the trash refuses; Windows' codes are looked at in the Windows layer's tests
  auto refused = kav::shell::move_to_recycle_bin("/proc/self/status");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Löschen fehlgeschlagen (Fehler ")) << refused.error();
#endif
}

}  // namespace
