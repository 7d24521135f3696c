#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "platform/memory.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace kav::core {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

platform::ScopedTotalMemory memory_mib(std::optional<std::uint64_t> total) {
  return platform::ScopedTotalMemory([total]() -> std::optional<std::uint64_t> {
    if (!total) return std::nullopt;
    return *total * mib;
  });
}

using test::call_sync_command;

// A custom Java path in this system's form, and one in the other system's form, which is no path
// here.
#ifdef _WIN32
const std::string own_java = "C:\\Java\\bin\\java.exe";
const std::string foreign_java = "/usr/bin/java";
#else
const std::string own_java = "/usr/bin/java";
const std::string foreign_java = "C:\\x\\java.exe";
#endif

TEST(Settings, DefaultMemoryFollowsTheInstalledMemory) {
  struct Case {
    std::optional<std::uint64_t> installed_mib;
    std::uint32_t ram_mb;
  };
  const std::vector<Case> cases = {{16384, 4096}, {16383, 3584}, {16271, 3584}, {8192, 2048},
                                   {6144, 2048},  {32768, 6144}, {1024, 2048},  {std::nullopt, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed_mib ? std::to_string(*c.installed_mib) : "query fails");
    auto memory = memory_mib(c.installed_mib);
    EXPECT_EQ(default_settings().ram_mb, c.ram_mb);
  }
}

TEST(Settings, NoFileGivesTheDefaults) {
  test::TempHome home;
  auto memory = memory_mib(16384);
  Settings s = read_settings();
  Settings expected;
  expected.ram_mb = 4096;
  EXPECT_EQ(s, expected);
  EXPECT_EQ(s.start_mode, "direct");
  EXPECT_EQ(s.after_launch, "minimize");
  EXPECT_EQ(s.xmas, "auto");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST(Settings, ReadingRepairsOrFallsBackToDefaults) {
  test::TempHome home;
  using Edit = std::function<void(Settings&)>;
  struct Case {
    std::string file;
    Edit expected;  // applied to the defaults
    std::optional<std::uint64_t> installed_mib = 16384;
  };
  const Edit all_defaults = [](Settings&) {};
  const std::vector<Case> cases = {
      {R"({"width": 800})", [](Settings& s) { s.width = 800; }},
      {R"({"other": [1, {"x": null}], "width": 800})", [](Settings& s) { s.width = 800; }},
      {R"({"ram_mb": null, "width": 800})", all_defaults},
      {R"({"width": -1, "height": 800})", all_defaults},
      {R"({"width": 1.5, "height": 800})", all_defaults},
      {R"({"width": 1000.0})", all_defaults},
      {R"({"height": 4294967296})", all_defaults},
      {R"({"width": 800, "width": 900})", all_defaults},
      {"\xEF\xBB\xBF{\"width\": 800}", all_defaults},
      {R"({"width": 800} x)", all_defaults},
      {R"({"width": 800)", all_defaults},
      {R"({"selected": 5})", all_defaults},
      {R"({"fullscreen": "true"})", all_defaults},
      {R"([{"width": 800}])", all_defaults},
      {"", all_defaults},
      {R"({"Width": 800})", all_defaults},
      {R"({"ram_mb": 20000})", [](Settings& s) { s.ram_mb = 15360; }},
      {R"({"ram_mb": 500})", [](Settings& s) { s.ram_mb = 1024; }},
      {R"({"ram_mb": 3000})", [](Settings& s) { s.ram_mb = 2048; }, 2048},
      {R"({"ram_mb": 9000})", [](Settings& s) { s.ram_mb = 7168; }, std::nullopt},
      {R"({"ram_mb": 500})", [](Settings& s) { s.ram_mb = 1024; }, 512},
      {R"({"width": 100, "height": 0})", [](Settings& s) { s.width = 640, s.height = 480; }},
      {R"({"width": 10000, "height": 5000})", [](Settings& s) { s.width = 7680, s.height = 4320; }},
      {R"({"start_mode": "Direct"})", [](Settings& s) { s.start_mode = "official"; }},
      {R"({"start_mode": "official"})", [](Settings& s) { s.start_mode = "official"; }},
      {R"({"start_mode": ""})", [](Settings& s) { s.start_mode = "official"; }},
      {R"({"after_launch": ""})", all_defaults},
      {R"({"after_launch": "Close"})", all_defaults},
      {R"({"after_launch": "keep"})", [](Settings& s) { s.after_launch = "keep"; }},
      {R"({"xmas": ""})", all_defaults},
      {R"({"xmas": "ON"})", all_defaults},
      {R"({"xmas": "off"})", [](Settings& s) { s.xmas = "off"; }},
      {R"({"wallpaper": "wall-07"})", all_defaults},
      {R"({"wallpaper": "wall-1"})", all_defaults},
      {R"({"wallpaper": "Wall-01"})", all_defaults},
      {R"({"wallpaper": "wall-06"})", [](Settings& s) { s.wallpaper = "wall-06"; }},
      {R"({"wallpaper": "std"})", [](Settings& s) { s.wallpaper = "std"; }},
      {R"({"accent": "#ABCDEF"})", [](Settings& s) { s.accent = "#ABCDEF"; }},
      {R"({"accent": "#abcdef"})", [](Settings& s) { s.accent = "#abcdef"; }},
      {R"({"accent": "#abcdeg"})", all_defaults},
      {R"({"accent": "abcdef"})", all_defaults},
      {R"({"accent": "#abc"})", all_defaults},
      {R"({"language": " DE-de "})", [](Settings& s) { s.language = "de"; }},
      {R"({"language": "deutsch"})", all_defaults},
      {R"({"selected": "1.21.11"})", [](Settings& s) { s.selected = "1.21.11"; }},
      {R"({"selected": "../x"})", all_defaults},
      {R"({"player_name": "Steve_01"})", [](Settings& s) { s.player_name = "Steve_01"; }},
      {R"({"player_name": "Steve 01"})", all_defaults},
      {R"({"player_name": "abcdefghijklmnopq"})", all_defaults},
      {Json{{"java_path", " " + own_java + " "}}.dump(), [](Settings& s) { s.java_path = " " + own_java + " "; }},
      {R"({"java_path": "   "})", [](Settings& s) { s.java_path = "   "; }},
      {R"({"java_path": "usr/bin/java"})", all_defaults},
      {R"({"jvm_args": "-Xmx4G -XX:+UseG1GC"})", [](Settings& s) { s.jvm_args = "-Xmx4G -XX:+UseG1GC"; }},
      {R"({"jvm_args": "-Xmx4G -XX:HeapDumpPath=x"})", all_defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto memory = memory_mib(c.installed_mib);
    test::write_text(settings_path(), c.file);
    Settings expected = default_settings();
    c.expected(expected);
    EXPECT_EQ(read_settings(), expected);
    EXPECT_EQ(test::read_text(settings_path()), c.file);  // reading never rewrites the file
  }
}

TEST(Settings, TheFileIsPrettyInFieldOrder) {
  test::TempHome home;
  auto memory = memory_mib(16384);
  Settings s = default_settings();
  s.selected = "1.21.11";
  s.player_name = "Steve";
  s.accent = "#A1b2C3";
  s.language = "fr";
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(test::read_text(settings_path()),
            "{\n"
            "  \"selected\": \"1.21.11\",\n"
            "  \"start_mode\": \"direct\",\n"
            "  \"auto_update\": true,\n"
            "  \"ram_mb\": 4096,\n"
            "  \"width\": 1280,\n"
            "  \"height\": 720,\n"
            "  \"fullscreen\": false,\n"
            "  \"after_launch\": \"minimize\",\n"
            "  \"java_path\": \"\",\n"
            "  \"jvm_args\": \"\",\n"
            "  \"player_name\": \"Steve\",\n"
            "  \"accent\": \"#A1b2C3\",\n"
            "  \"effects\": true,\n"
            "  \"language\": \"fr\",\n"
            "  \"xmas\": \"auto\",\n"
            "  \"wallpaper\": \"\"\n"
            "}");
  EXPECT_EQ(write_settings_json(s),
            R"({"selected":"1.21.11","start_mode":"direct","auto_update":true,"ram_mb":4096,"width":1280,)"
            R"("height":720,"fullscreen":false,"after_launch":"minimize","java_path":"","jvm_args":"",)"
            R"("player_name":"Steve","accent":"#A1b2C3","effects":true,"language":"fr","xmas":"auto","wallpaper":""})");
  EXPECT_EQ(read_settings(), s);
}

TEST(Settings, SavingRefusesBadJavaSettingsAndKeepsTheFile) {
  test::TempHome home;
  test::write_text(settings_path(), R"({"width": 900})");
  struct Case {
    std::function<void(Settings&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](Settings& s) { s.java_path = "java"; },
       "Eigenes Java muss ein vollständiger Pfad zu java.exe oder javaw.exe auf diesem PC sein."},
      {[](Settings& s) { s.java_path = " " + foreign_java + " "; },
       "Eigenes Java muss ein vollständiger Pfad zu java.exe oder javaw.exe auf diesem PC sein."},
      {[](Settings& s) { s.jvm_args = "-Xmx4gg"; }, "Java-Argument nicht erlaubt: -Xmx4gg"},
      {[](Settings& s) { s.java_path = "x"; s.jvm_args = "-Xmx4gg"; },
       "Eigenes Java muss ein vollständiger Pfad zu java.exe oder javaw.exe auf diesem PC sein."},
  };
  for (const Case& c : cases) {
    Settings s = default_settings();
    c.edit(s);
    auto saved = save_settings(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(test::read_text(settings_path()), R"({"width": 900})");
  }
  Settings odd = default_settings();
  odd.java_path = " " + own_java + " ";
  odd.ram_mb = 100;
  odd.xmas = "ON";
  ASSERT_TRUE(save_settings(odd));  // saving clamps nothing
  auto stored = settings_from_text(test::read_text(settings_path()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, odd);
}

TEST(Settings, SaveFailuresAreReported) {
  test::TempHome home;
  // The launcher home is a file: the folder cannot be made, and the bare system text comes back.
  test::write_text(launcher_home(), "not a folder");
  auto saved = save_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(saved.error().find("Einstellungen"), std::string::npos) << saved.error();
  std::filesystem::remove(launcher_home());
  // settings.json is a folder: the write fails with the translated message.
  std::filesystem::create_directories(settings_path() / "x");
  saved = save_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Einstellungen nicht speicherbar: ", 0), 0u) << saved.error();
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

TEST(Settings, SetSelectedVersionWritesOnlyAChange) {
  test::TempHome home;
  test::write_text(settings_path(), R"({"selected":"1.21.11","width":100})");
  set_selected_version("1.21.11");
  EXPECT_EQ(test::read_text(settings_path()), R"({"selected":"1.21.11","width":100})");
  set_selected_version("1.21.4");
  Settings s = read_settings();
  EXPECT_EQ(s.selected, "1.21.4");
  EXPECT_EQ(s.width, 640);  // the other fields are written repaired
  EXPECT_NE(test::read_text(settings_path()).find("\"width\": 640"), std::string::npos);
}

TEST(Settings, SaveSettingsCommandAnswersTheRecordAsStored) {
  test::TempHome home;
  auto memory = memory_mib(16384);
  auto answer = call_sync_command("save_settings", Json{{"value", Json::object()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_text(*answer), write_settings_json(default_settings()));
  EXPECT_EQ(test::read_text(settings_path()), settings_file_text(default_settings()));

  answer = call_sync_command("save_settings", Json{{"value", Json{{"ram_mb", 100}, {"language", "PT-br"}, {"extra", 1}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ram_mb"], 1024);
  EXPECT_EQ((*answer)["language"], "pt");
  EXPECT_NE(test::read_text(settings_path()).find("\"ram_mb\": 100,"), std::string::npos);

  const std::string before = test::read_text(settings_path());
  answer = call_sync_command("save_settings", Json{{"value", Json{{"java_path", "java"}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Eigenes Java muss ein vollständiger Pfad zu java.exe oder javaw.exe auf diesem PC sein.");
  EXPECT_EQ(test::read_text(settings_path()), before);

  for (const Json& bad : {Json{{"ram_mb", nullptr}}, Json{{"width", 1.5}}, Json{{"effects", "yes"}}}) {
    answer = call_sync_command("save_settings", Json{{"value", bad}});
    ASSERT_FALSE(answer) << bad.dump();
    EXPECT_NE(answer.error().find("value"), std::string::npos) << answer.error();
    EXPECT_EQ(test::read_text(settings_path()), before);
  }
  answer = call_sync_command("save_settings", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("value"), std::string::npos);
}

// save_settings and set_language (and the launch's set_selected_version) each write the whole
// file; without one lock around every read-modify-write they undo each other's changes.
TEST(Settings, ConcurrentWritersKeepTheFileWholeAndEveryChange) {
  test::TempHome home;
  test::LanguageGuard keep_language;
  Settings base = default_settings();
  ASSERT_TRUE(save_settings(base));
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!stop) {
      if (!settings_from_text(test::read_text(settings_path()))) ++broken;
    }
  });
  std::atomic<int> lost{0};
  constexpr int rounds = 150;
  std::thread saver([&] {
    for (int i = 0; i < rounds; ++i) {
      // The UI sends its whole record; only width changes here, and it only grows.
      Settings mine = base;
      mine.width = 800 + i;
      mine.language = "fr";
      mine.selected = "1.21.4";
      if (read_settings().width != (i == 0 ? base.width : 800 + i - 1)) ++lost;
      auto answer = call_sync_command("save_settings", Json{{"value", Json::parse(write_settings_json(mine))}});
      if (!answer) ++lost;
    }
  });
  std::thread switcher([&] {
    for (int i = 0; i < rounds; ++i) {
      auto answer = call_sync_command("set_language", Json{{"lang", "fr"}});
      if (!answer) ++lost;
      set_selected_version(i % 2 ? "1.21.4" : "1.21.11");
    }
  });
  saver.join();
  switcher.join();
  stop = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  // The reader holds the file open nearly all the time; Windows replaces it regardless on NTFS
  // (the rename with POSIX semantics), Wine only between two of its reads.
  if (lost != 0)
    KAV_SKIP_UNDER_WINE("the rename with POSIX semantics (FileRenameInfoEx): " + std::to_string(lost) +
                        " changes were lost to writes that waited in vain for the reader to close the file");
  EXPECT_EQ(lost, 0);
  Settings last = read_settings();
  EXPECT_EQ(last.width, 800u + rounds - 1);
  EXPECT_EQ(last.language, "fr");
  EXPECT_EQ(last.selected, "1.21.4");
}

}  // namespace
}  // namespace kav::core
