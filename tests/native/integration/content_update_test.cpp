// `content_update` against a fake Modrinth API and CDN: the new file keeps the old one's state.
#include "content/content_update.h"

#include <gtest/gtest.h>

#include "content/content_store.h"
#include "content/kinds.h"
#include "content/packs.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "fakes/fake_modrinth.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

const std::string kUpdateMc = "1.21.4";

class ContentUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    modrinth_.add_project({"XXXX", "x", "X", std::nullopt});
    modrinth_.add_project({"SHAD", "shader", "Shader", std::nullopt});
    modrinth_.add_project({"PACK", "pack", "Pack", std::nullopt});
    modrinth_.add_version({"x11", "XXXX", "1.1", {kUpdateMc}, {"fabric"}, {{"x-1.1.jar", "x 1.1"}}});
    modrinth_.add_version({"b", "SHAD", "b", {kUpdateMc}, {"iris"}, {{"b.zip", "shader b"}}});
    modrinth_.add_version({"p2", "PACK", "2", {kUpdateMc}, {"minecraft"}, {{"pack-2.zip", "pack 2"}}});
    // Iris is already there, so shader updates stay about the shader.
    file("mod/iris.jar", "YL57xq9U");
  }
  void file(const std::string& key, const std::string& project) {
    fs::create_directories(core::instance_dir(kUpdateMc));
    Store store = read_content_store(kUpdateMc);
    store.files[key] = Entry{project, "old", project, std::nullopt, "1.0", false};
    write_content_store(kUpdateMc, store);
  }
  shell::Result update(const std::string& kind, const std::string& name) {
    return test::call_command("content_update", {{"mc", kUpdateMc}, {"kind", kind}, {"file", name}}, &state_);
  }
  std::set<std::string> files_in(ContentKind kind) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(content_dir(kUpdateMc, kind))) names.insert(kav::platform::path_text(e.path().filename()));
    return names;
  }

  test::TempHome home_;
  test::FakeServer server_;
  test::FakeModrinth modrinth_{server_};
  shell::AppState state_;
};

TEST_F(ContentUpdate, ADisabledModStaysDisabledUnderItsNewName) {
  test::write_text(content_dir(kUpdateMc, ContentKind::Mod) / "x-1.0.jar.disabled", "x 1.0");
  file("mod/x-1.0.jar", "XXXX");
  auto reply = update("mod", "x-1.0.jar.disabled");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(to_text(*reply), R"({"installed":["X"],"note":null,"file":"x-1.1.jar"})");
  EXPECT_EQ(files_in(ContentKind::Mod), (std::set<std::string>{"x-1.1.jar.disabled"}));
  EXPECT_EQ(test::read_text(content_dir(kUpdateMc, ContentKind::Mod) / "x-1.1.jar.disabled"), "x 1.1");
  const Store store = read_content_store(kUpdateMc);
  EXPECT_FALSE(store.files.contains("mod/x-1.0.jar"));
  EXPECT_EQ(store.files.at("mod/x-1.1.jar").version_id, "x11");
}

TEST_F(ContentUpdate, AnActivePackStaysActiveAndAnInactiveOneStaysOff) {
  test::write_text(content_dir(kUpdateMc, ContentKind::Shader) / "a.zip", "shader a");
  file("shader/a.zip", "SHAD");
  ASSERT_TRUE(set_shader_pack(kUpdateMc, "a.zip"));
  ASSERT_TRUE(update("shader", "a.zip"));
  EXPECT_EQ(files_in(ContentKind::Shader), (std::set<std::string>{"b.zip"}));
  EXPECT_EQ(test::read_text(iris_properties_path(kUpdateMc)), "shaderPack=b.zip\nenableShaders=true\n");

  ASSERT_TRUE(set_shader_pack(kUpdateMc, std::nullopt));
  ASSERT_TRUE(update("shader", "b.zip"));  // the newest is the one it has: fetched again, still off
  EXPECT_EQ(test::read_text(iris_properties_path(kUpdateMc)), "shaderPack=b.zip\nenableShaders=false\n");

  test::write_text(content_dir(kUpdateMc, ContentKind::ResourcePack) / "pack-1.zip", "pack 1");
  file("resourcepack/pack-1.zip", "PACK");
  ASSERT_TRUE(set_resource_pack_enabled(kUpdateMc, "pack-1.zip", true));
  ASSERT_TRUE(set_resource_pack_enabled(kUpdateMc, "other.zip", true));
  ASSERT_TRUE(update("resourcepack", "pack-1.zip"));
  EXPECT_EQ(test::read_text(play::options_path(kUpdateMc)),
            "resourcePacks:[\"vanilla\",\"file/other.zip\",\"file/pack-2.zip\"]\n"
            "incompatibleResourcePacks:[\"file/other.zip\",\"file/pack-2.zip\"]\n");
}

// A project may change what it offers between versions. An update never puts a jar among the
// packs, where the listing would not show it, nor a jar named like the launcher's own among the mods.
TEST_F(ContentUpdate, ANewFileOfAnotherKindOrALauncherJarNameIsRefused) {
  struct Case {
    ContentKind kind;
    std::string old_name, project, new_name, message;
  } cases[] = {
      {ContentKind::ResourcePack, "pack-1.zip", "PACK", "pack-3.jar",
       "pack-3.jar wird nicht installiert: In resourcepacks gehören nur .zip-Dateien."},
      {ContentKind::Mod, "x-1.0.jar", "XXXX", "fabric-api-9.9.jar",
       "fabric-api-9.9.jar wird nicht installiert: Kavelnor und Fabric API verwaltet der Launcher selbst."},
  };
  for (const auto& c : cases) {
    const fs::path dir = content_dir(kUpdateMc, c.kind);
    test::write_text(dir / kav::platform::path_from_text(c.old_name), "old");
    file(std::string(kind_value(c.kind)) + "/" + c.old_name, c.project);
    modrinth_.add_version({c.project + "-new", c.project, "9", {kUpdateMc}, {std::string(kind_loader(c.kind))},
                           {{c.new_name, "new"}}});
    auto reply = update(std::string(kind_value(c.kind)), c.old_name);
    ASSERT_FALSE(reply) << c.new_name;
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(files_in(c.kind), std::set<std::string>{c.old_name});
    EXPECT_TRUE(read_content_store(kUpdateMc).files.contains(std::string(kind_value(c.kind)) + "/" + c.old_name));
  }
}

TEST_F(ContentUpdate, RefusalsComeBeforeAnyChange) {
  test::write_text(content_dir(kUpdateMc, ContentKind::ResourcePack) / "mine.zip", "mine");
  EXPECT_EQ(update("resourcepack", "mine.zip").error(), "Diese Datei kommt nicht von Modrinth");
  state_.set_running_game(shell::RunningGame{1, kUpdateMc});
  file("resourcepack/pack-1.zip", "PACK");
  EXPECT_EQ(update("resourcepack", "pack-1.zip").error(), "Schließ zuerst Minecraft.");
  EXPECT_EQ(update("nonsense", "pack-1.zip").error(), "Schließ zuerst Minecraft.");
  state_.set_running_game(std::nullopt);
  EXPECT_EQ(update("nonsense", "pack-1.zip").error(), "Unbekannte Art: nonsense");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace kav::content
