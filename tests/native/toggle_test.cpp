#include "content/toggle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "content/content_store.h"
#include "content/packs.h"
#include "core/paths.h"
#include "platform/os_error.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;
using test::call_command;
using test::error_of;

const std::string kToggleMc = "1.21.4";

// GIO (the trash behind removals) sees one home per process: the tests share it and start each
// from an empty launcher home.
class ContentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::shared_home();
    fs::remove_all(core::launcher_home());
  }
  shell::Result toggle(const std::string& kind, const std::string& file, bool enabled) {
    return call_command("content_toggle", {{"mc", kToggleMc}, {"kind", kind}, {"file", file}, {"enabled", enabled}}, &state);
  }
  shell::Result remove(const std::string& kind, const std::string& file) {
    return call_command("content_remove", {{"mc", kToggleMc}, {"kind", kind}, {"file", file}}, &state);
  }
  fs::path mods() const { return content_dir(kToggleMc, ContentKind::Mod); }
  std::set<std::string> mod_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(mods())) names.insert(kav::platform::path_text(e.path().filename()));
    return names;
  }

  shell::AppState state;
};

TEST_F(ContentFiles, AModIsSwitchedByItsName) {
  test::write_text(mods() / "sodium.jar", "sodium");
  ASSERT_TRUE(toggle("mod", "sodium.jar", false));
  EXPECT_EQ(mod_files(), (std::set<std::string>{"sodium.jar.disabled"}));
  ASSERT_TRUE(toggle("mod", "sodium.jar", false));  // already off: nothing to do
  EXPECT_EQ(mod_files(), (std::set<std::string>{"sodium.jar.disabled"}));
  ASSERT_TRUE(toggle("mod", "sodium.jar.disabled", true));
  EXPECT_EQ(mod_files(), (std::set<std::string>{"sodium.jar"}));
  ASSERT_TRUE(toggle("mod", "missing.jar", true));

  test::write_text(mods() / "x.jar", "new");
  test::write_text(mods() / "x.jar.disabled", "old");
  ASSERT_TRUE(toggle("mod", "x.jar", false));
  EXPECT_EQ(test::read_text(mods() / "x.jar.disabled"), "new");
  EXPECT_FALSE(fs::exists(mods() / "x.jar"));
}

TEST_F(ContentFiles, WhileTheGameRunsModsAndRemovalsAreRefusedButPacksMayBeSwitched) {
  test::write_text(mods() / "sodium.jar", "sodium");
  test::write_text(content_dir(kToggleMc, ContentKind::ResourcePack) / "a.zip", "pack");
  state.set_running_game(shell::RunningGame{42, kToggleMc});
  for (auto answer : {toggle("mod", "sodium.jar", false), remove("mod", "sodium.jar"), remove("resourcepack", "a.zip"),
                      remove("nonsense", "a.zip")}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Schließ zuerst Minecraft.");
  }
  EXPECT_TRUE(fs::exists(mods() / "sodium.jar"));
  EXPECT_TRUE(fs::exists(content_dir(kToggleMc, ContentKind::ResourcePack) / "a.zip"));
  EXPECT_TRUE(toggle("resourcepack", "a.zip", true));
  EXPECT_TRUE(toggle("shader", "b.zip", true));
  EXPECT_EQ(read_active_shader_pack(kToggleMc), "b.zip");

  state.set_running_game(shell::RunningGame{42, "1.20.1"});  // another version's game does not block
  EXPECT_TRUE(toggle("mod", "sodium.jar", false));
}

TEST_F(ContentFiles, ChecksComeInTheirOrderAndTouchNothing) {
  test::write_text(mods() / "Kavelnor-Client.jar", "client");
  struct Case {
    std::string command, mc, kind, file, error;
  } cases[] = {
      {"content_toggle", "bad/mc", "mod", "a.jar", "Ungültige Version"},
      {"content_toggle", kToggleMc, "nonsense", "../a.jar", "Ungültiger Dateiname"},  // the name before the kind
      {"content_toggle", kToggleMc, "nonsense", "a.jar", "Unbekannte Art: nonsense"},
      {"content_remove", kToggleMc, "nonsense", "../a.jar", "Unbekannte Art: nonsense"},  // the kind before the name
      {"content_toggle", kToggleMc, "mod", "Kavelnor-Client.jar", "Kavelnor und Fabric API verwaltet der Launcher selbst."},
      {"content_remove", kToggleMc, "mod", "FABRIC-API-x.jar", "Kavelnor und Fabric API verwaltet der Launcher selbst."},
  };
  for (const auto& c : cases) {
    Json args{{"mc", c.mc}, {"kind", c.kind}, {"file", c.file}};
    if (c.command == "content_toggle") args["enabled"] = false;
    auto answer = call_command(c.command, args, &state);
    ASSERT_FALSE(answer) << c.file;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.file;
  }
  for (const std::string name : {"a/b.jar", "..", "con.jar", "x.jar.", "a\\b.jar", "tab\t.jar"}) {
    EXPECT_EQ(error_of(remove("mod", name)), "Ungültiger Dateiname") << name;
    EXPECT_EQ(error_of(toggle("shader", name, true)), "Ungültiger Dateiname") << name;
  }
  EXPECT_EQ(mod_files(), (std::set<std::string>{"Kavelnor-Client.jar"}));
  EXPECT_FALSE(fs::exists(iris_properties_path(kToggleMc)));
  // As packs the same names are not protected.
  EXPECT_TRUE(toggle("resourcepack", "Kavelnor-Client.zip", true));
}

TEST_F(ContentFiles, RemovalTrashesTheFileForgetsItAndSwitchesItsPackOff) {
  const fs::path shaders = content_dir(kToggleMc, ContentKind::Shader);
  test::write_text(shaders / "active.zip", "a");
  test::write_text(shaders / "other.zip", "b");
  fs::create_directories(content_dir(kToggleMc, ContentKind::ResourcePack) / "folder pack" / "assets");
  Store store;
  store.files["shader/active.zip"] = Entry{"P", "v", "Active", std::nullopt, "1", false};
  store.files["shader/other.zip"] = Entry{"Q", "w", "Other", std::nullopt, "1", false};
  store.unknown = {"mod/gone.jar"};
  write_content_store(kToggleMc, store);
  ASSERT_TRUE(set_shader_pack(kToggleMc, "active.zip"));

  ASSERT_TRUE(remove("shader", "other.zip"));  // not the active one: iris.properties stays
  EXPECT_EQ(test::read_text(iris_properties_path(kToggleMc)), "shaderPack=active.zip\nenableShaders=true\n");
  ASSERT_TRUE(remove("shader", "active.zip"));
  EXPECT_EQ(test::read_text(iris_properties_path(kToggleMc)), "shaderPack=active.zip\nenableShaders=false\n");
  EXPECT_FALSE(fs::exists(shaders / "active.zip"));
  EXPECT_FALSE(fs::exists(shaders / "other.zip"));

  ASSERT_TRUE(remove("mod", "gone.jar"));  // already gone: still forgotten
  const Store after = read_content_store(kToggleMc);
  EXPECT_TRUE(after.files.empty());
  EXPECT_TRUE(after.unknown.empty());

  ASSERT_TRUE(remove("resourcepack", "folder pack"));
  EXPECT_FALSE(fs::exists(content_dir(kToggleMc, ContentKind::ResourcePack) / "folder pack"));
  EXPECT_EQ(test::read_text(play::options_path(kToggleMc)), "resourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[]\n");
}

#ifndef _WIN32
// A name in another encoding than UTF-8 (possible on Linux) is listed with U+FFFD for each stray
// byte; that listed name must reach the file, and a listed name that reaches none is a failure.
TEST_F(ContentFiles, NamesThatAreNoUtf8AreSwitchedAndRemovedByTheirListedName) {
  auto raw = [](const std::string& bytes) { return fs::path(fs::path::string_type(bytes.begin(), bytes.end())); };
  const std::string mark = "\xEF\xBF\xBD";
  const fs::path packs = content_dir(kToggleMc, ContentKind::ResourcePack);
  const fs::path shaders = content_dir(kToggleMc, ContentKind::Shader);
  test::write_text(mods() / raw("J\xF6rg.jar"), "mod");
  test::write_text(packs / raw("J\xF6rgs Pack.zip"), "pack");
  test::write_text(shaders / raw("Sch\xE4tten.zip"), "shader");

  ASSERT_TRUE(toggle("mod", "J" + mark + "rg.jar", false));
  EXPECT_TRUE(fs::exists(mods() / raw("J\xF6rg.jar.disabled")));
  EXPECT_FALSE(fs::exists(mods() / raw("J\xF6rg.jar")));
  ASSERT_TRUE(toggle("mod", "J" + mark + "rg.jar", false));  // already off
  ASSERT_TRUE(toggle("mod", "J" + mark + "rg.jar.disabled", true));
  EXPECT_TRUE(fs::exists(mods() / raw("J\xF6rg.jar")));
  EXPECT_FALSE(fs::exists(mods() / raw("J\xF6rg.jar.disabled")));

  ASSERT_TRUE(toggle("resourcepack", "J" + mark + "rgs Pack.zip", true));
  const auto enabled = read_enabled_resource_packs(kToggleMc);
  EXPECT_NE(std::find(enabled.begin(), enabled.end(), "file/J" + mark + "rgs Pack.zip"), enabled.end());

  const std::string none = kav::platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
  for (const auto& [kind, name] : {std::pair{"mod", "gone" + mark + ".jar"}, std::pair{"resourcepack", "gone" + mark + ".zip"},
                                   std::pair{"shader", "gone" + mark + ".zip"}}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(error_of(toggle(kind, name, true)), none);
    EXPECT_EQ(error_of(remove(kind, name)), none);
  }
  EXPECT_EQ(read_active_shader_pack(kToggleMc), std::nullopt);

  ASSERT_TRUE(remove("mod", "J" + mark + "rg.jar"));
  ASSERT_TRUE(remove("resourcepack", "J" + mark + "rgs Pack.zip"));
  ASSERT_TRUE(remove("shader", "Sch" + mark + "tten.zip"));
  EXPECT_TRUE(fs::is_empty(mods()));
  EXPECT_TRUE(fs::is_empty(packs));
  EXPECT_TRUE(fs::is_empty(shaders));
  EXPECT_TRUE(fs::exists(test::trash_files() / raw("J\xF6rg.jar")));
}

// Two names that differ only in bytes that are no UTF-8 show alike; the key the listing gives each
// (its bytes in hex after "?") switches and removes that one file and never its twin.
TEST_F(ContentFiles, TwinNamesThatShowAlikeAreEachSwitchedAndRemovedByTheirKey) {
  auto raw = [](const std::string& bytes) { return fs::path(fs::path::string_type(bytes.begin(), bytes.end())); };
  struct Case {
    std::string kind;
    fs::path dir;
    std::string first, second;  // "twin\xFE" and "twin\xFD" with the kind's ending
    std::string first_key, second_key;
  };
  const Case cases[] = {
      {"mod", mods(), "twin\xFE.jar", "twin\xFD.jar", "?7477696efe2e6a6172", "?7477696efd2e6a6172"},
      {"resourcepack", content_dir(kToggleMc, ContentKind::ResourcePack), "twin\xFE.zip", "twin\xFD.zip",
       "?7477696efe2e7a6970", "?7477696efd2e7a6970"},
      {"shader", content_dir(kToggleMc, ContentKind::Shader), "twin\xFE.zip", "twin\xFD.zip", "?7477696efe2e7a6970",
       "?7477696efd2e7a6970"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    test::write_text(c.dir / raw(c.first), "first");
    test::write_text(c.dir / raw(c.second), "second");
    auto on = toggle(c.kind, c.first_key, true);
    EXPECT_TRUE(on) << error_of(on);
    if (c.kind == "mod") {
      auto off = toggle(c.kind, c.second_key, false);
      ASSERT_TRUE(off) << error_of(off);
      EXPECT_EQ(test::read_text(c.dir / raw(c.second + ".disabled")), "second");
      EXPECT_EQ(test::read_text(c.dir / raw(c.first)), "first");
      auto back = toggle(c.kind, c.second_key + "2e64697361626c6564", true);  // its ".disabled" name's key
      ASSERT_TRUE(back) << error_of(back);
      EXPECT_EQ(test::read_text(c.dir / raw(c.second)), "second");
    }
    auto removed = remove(c.kind, c.first_key);
    ASSERT_TRUE(removed) << error_of(removed);
    EXPECT_FALSE(fs::exists(c.dir / raw(c.first)));
    EXPECT_EQ(test::read_text(c.dir / raw(c.second)), "second");
    removed = remove(c.kind, c.second_key);
    ASSERT_TRUE(removed) << error_of(removed);
    EXPECT_TRUE(fs::is_empty(c.dir));
  }
}
#endif

}  // namespace
}  // namespace kav::content
