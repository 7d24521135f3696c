// `content_install` against a fake Modrinth API and CDN: dependencies, Iris for shader packs,
// replacing a project's older file, and the checks on what Modrinth says to download.
#include "content/install.h"

#include <gtest/gtest.h>

#include "content/content_store.h"
#include "content/packs.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "fakes/fake_modrinth.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::modrinth_api;
using test::ModrinthFile;
using test::required_project;
using test::required_version;

const std::string kInstallMc = "1.21.4";

class ContentInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    modrinth_.add_project({"AAAA", "amod", "A Mod", "https://cdn.modrinth.com/a.png"});
    modrinth_.add_project({"BBBB", "bmod", "B Mod", std::nullopt});
    modrinth_.add_project({"CCCC", "cmod", "C Mod", std::nullopt});
    modrinth_.add_project({"YL57xq9U", "iris", "Iris", std::nullopt});
    modrinth_.add_project({"AANobbMI", "sodium", "Sodium", std::nullopt});
    modrinth_.add_project({"SHAD", "complementary", "Complementary", std::nullopt});
    modrinth_.add_project({"PACK", "faithful", "Faithful", std::nullopt});
    modrinth_.add_project({"P7dR8mSH", "fabric-api", "Fabric API", std::nullopt});
    modrinth_.add_version({"f1", "P7dR8mSH", "0.100", {kInstallMc}, {"fabric"}, {{"fabric-api-0.100.jar", "api"}}});
    modrinth_.add_version({"a1", "AAAA", "1.0", {kInstallMc}, {"fabric"}, {{"a-1.0.jar", "a 1.0"}},
                           Json::array({required_project("BBBB"), required_version("c1"), required_project("P7dR8mSH"),
                                        {{"project_id", "DDDD"}, {"dependency_type", "optional"}}})});
    modrinth_.add_version({"b1", "BBBB", "1.0", {kInstallMc}, {"fabric"}, {{"b-1.0.jar", "b 1.0"}},
                           Json::array({required_project("AAAA")})});
    modrinth_.add_version({"c1", "CCCC", "1.0", {"1.20.1"}, {"fabric"}, {{"c-1.0.jar", "c 1.0"}}});
    modrinth_.add_version({"i1", "YL57xq9U", "1.8", {kInstallMc}, {"fabric"}, {{"iris-1.8.jar", "iris"}},
                           Json::array({required_project("AANobbMI")})});
    modrinth_.add_version({"s1", "AANobbMI", "0.6", {kInstallMc}, {"fabric"}, {{"sodium-0.6.jar", "sodium"}}});
    modrinth_.add_version({"sh1", "SHAD", "r5", {"1.20.6"}, {"iris"}, {{"complementary-r5.zip", "shader r5"}}});
    modrinth_.add_version({"sh2", "SHAD", "r5.1", {"1.21"}, {"iris"}, {{"complementary-r5.1.zip", "shader r5.1"}}});
    // The newest version of all, but made for another family.
    modrinth_.add_version({"sh0", "SHAD", "r4", {"1.20.4"}, {"iris"}, {{"complementary-r4.zip", "shader r4"}}});
    modrinth_.add_version({"p1", "PACK", "32x", {kInstallMc}, {"minecraft"}, {{"faithful.zip", "faithful"}}});
  }
  shell::Result install(const std::string& kind, const std::string& project) {
    return test::call_command("content_install", {{"mc", kInstallMc}, {"kind", kind}, {"project", project}}, &state_);
  }
  fs::path mods() const { return content_dir(kInstallMc, ContentKind::Mod); }
  std::set<std::string> files_in(const fs::path& dir) const {
    std::set<std::string> names;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) names.insert(kav::platform::path_text(e.path().filename()));
    return names;
  }
  std::size_t count(const std::string& url) const { return server_.count(url); }

  test::TempHome home_;
  test::FakeServer server_;
  test::FakeModrinth modrinth_{server_};
  shell::AppState state_;
};

TEST_F(ContentInstall, AModBringsItsRequiredDependenciesOnceEachAndNeverTheFabricApi) {
  auto reply = install("mod", "amod");
  ASSERT_TRUE(reply) << reply.error();
  // The mod first, then its dependencies, the last listed first; B's way back to A ends there.
  EXPECT_EQ(to_text(*reply), R"({"installed":["A Mod","C Mod","B Mod"],"note":null,"file":"a-1.0.jar"})");
  EXPECT_EQ(files_in(mods()), (std::set<std::string>{"a-1.0.jar", "b-1.0.jar", "c-1.0.jar"}));
  EXPECT_EQ(test::read_text(mods() / "c-1.0.jar"), "c 1.0");
  EXPECT_EQ(count(modrinth_api + "/version/c1"), 1u);
  EXPECT_EQ(count(modrinth_api + "/project/P7dR8mSH/version"), 0u);
  EXPECT_EQ(count(modrinth_api + "/project/DDDD/version"), 0u);

  const Store store = read_content_store(kInstallMc);
  ASSERT_EQ(store.files.size(), 3u);
  const Entry& a = store.files.at("mod/a-1.0.jar");
  EXPECT_EQ(a.project_id, "AAAA");
  EXPECT_EQ(a.version_id, "a1");
  EXPECT_EQ(a.title, "A Mod");
  EXPECT_EQ(a.icon, "https://cdn.modrinth.com/a.png");
  EXPECT_FALSE(a.dependency);
  EXPECT_TRUE(store.files.at("mod/b-1.0.jar").dependency);
  EXPECT_TRUE(store.files.at("mod/c-1.0.jar").dependency);

  // Filed dependencies are neither installed again nor updated; the project asked for always is.
  server_.get("https://cdn.modrinth.com/data/BBBB/*", FakeReply::status_only(500));
  auto again = install("mod", "AAAA");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(to_text(*again), R"({"installed":["A Mod"],"note":null,"file":"a-1.0.jar"})");

  auto api = install("mod", "P7dR8mSH");
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ(to_text(*api), R"({"installed":[],"note":null,"file":null})");
}

TEST_F(ContentInstall, AShaderPackBringsIrisAndSodiumAndIsSwitchedOn) {
  test::write_text(iris_properties_path(kInstallMc), "# Iris settings\nenableShaders=false\n");
  auto reply = install("shader", "complementary");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(to_text(*reply),
            R"({"installed":["Iris","Sodium","Complementary"],"note":"Iris und Sodium wurden für Shader mitinstalliert.","file":"complementary-r5.1.zip"})");
  EXPECT_EQ(files_in(mods()), (std::set<std::string>{"iris-1.8.jar", "sodium-0.6.jar"}));
  EXPECT_EQ(files_in(content_dir(kInstallMc, ContentKind::Shader)), (std::set<std::string>{"complementary-r5.1.zip"}));
  EXPECT_EQ(test::read_text(iris_properties_path(kInstallMc)),
            "# Iris settings\nenableShaders=true\nshaderPack=complementary-r5.1.zip\n");
  EXPECT_TRUE(read_content_store(kInstallMc).files.at("mod/iris-1.8.jar").dependency);

  auto second = install("shader", "SHAD");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(to_text(*second), R"({"installed":["Complementary"],"note":null,"file":"complementary-r5.1.zip"})");
}

TEST_F(ContentInstall, OnlyAResourcePackMayArriveWhileTheGameRuns) {
  state_.set_running_game(shell::RunningGame{7, kInstallMc});
  EXPECT_EQ(install("mod", "amod").error(), "Schließ zuerst Minecraft.");
  EXPECT_EQ(install("shader", "SHAD").error(), "Schließ zuerst Minecraft.");
  auto pack = install("resourcepack", "faithful");
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(test::read_text(play::options_path(kInstallMc)),
            "resourcePacks:[\"vanilla\",\"file/faithful.zip\"]\nincompatibleResourcePacks:[\"file/faithful.zip\"]\n");
  EXPECT_TRUE(files_in(mods()).empty());
}

// Packs are archives: a pack project that offers a jar gets nothing into the packs' folders.
TEST_F(ContentInstall, APackWhoseFileIsNoArchiveIsRefused) {
  modrinth_.add_project({"JARP", "jarpack", "Jar Pack", std::nullopt});
  modrinth_.add_version({"j1", "JARP", "1", {kInstallMc}, {"minecraft"}, {{"jarpack.jar", "a jar"}}});
  modrinth_.add_project({"JARS", "jarshader", "Jar Shader", std::nullopt});
  modrinth_.add_version({"j2", "JARS", "1", {kInstallMc}, {"iris"}, {{"jarshader.jar", "a jar"}}});
  fs::create_directories(core::instance_dir(kInstallMc));
  auto pack = install("resourcepack", "jarpack");
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), "jarpack.jar wird nicht installiert: In resourcepacks gehören nur .zip-Dateien.");
  auto shader = install("shader", "jarshader");
  ASSERT_FALSE(shader);
  EXPECT_EQ(shader.error(), "jarshader.jar wird nicht installiert: In shaderpacks gehören nur .zip-Dateien.");
  EXPECT_EQ(files_in(content_dir(kInstallMc, ContentKind::ResourcePack)), std::set<std::string>{});
  EXPECT_EQ(files_in(content_dir(kInstallMc, ContentKind::Shader)), std::set<std::string>{});
  EXPECT_TRUE(read_content_store(kInstallMc).files.empty());
}

TEST_F(ContentInstall, ArgumentsAreCheckedBeforeAnyRequest) {
  struct Case {
    std::string mc, kind, project, error;
  } cases[] = {
      {"1..4", "mod", "amod", "Ungültige Version"},
      {kInstallMc, "mods", "amod", "Unbekannte Art: mods"},
      {kInstallMc, "mod", "", "Ungültiges Projekt"},
      {kInstallMc, "mod", std::string(65, 'a'), "Ungültiges Projekt"},
      {kInstallMc, "mod", "a b", "Ungültiges Projekt"},
      {kInstallMc, "mod", "a.b", "Ungültiges Projekt"},
      {kInstallMc, "mod", "a/b", "Ungültiges Projekt"},
      {kInstallMc, "mod", "äbc", "Ungültiges Projekt"},
  };
  for (const auto& c : cases) {
    auto answer = test::call_command("content_install", {{"mc", c.mc}, {"kind", c.kind}, {"project", c.project}}, &state_);
    ASSERT_FALSE(answer) << c.project;
    EXPECT_EQ(answer.error(), c.error) << c.project;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(install("mod", "sodium-extra").error(), "api.modrinth.com antwortet mit 404 Not Found");
  EXPECT_EQ(install("mod", "CCCC").error(), "Keine Version für Minecraft 1.21.4 verfügbar");
}

// An installed older file of project HOST, to see what each bad answer leaves behind.
class ReplacingAFile : public ContentInstall {
 protected:
  void SetUp() override {
    ContentInstall::SetUp();
    modrinth_.add_project({"HOST", "host", "Host", std::nullopt});
    test::write_text(mods() / "host-1.0.jar", "host 1.0");
    test::write_text(mods() / "host-1.0.jar.disabled", "host 1.0 disabled twin");
    test::write_text(core::instance_dir(kInstallMc) / "precious.txt", "outside the mods folder");
    Store store;
    store.files["mod/host-1.0.jar"] = Entry{"HOST", "h1", "Host", std::nullopt, "1.0", false};
    store.unknown = {"mod/host-2.0.jar"};
    write_content_store(kInstallMc, store);
    before_ = test::read_text(content_store_path(kInstallMc));
  }
  void offer(ModrinthFile file) { modrinth_.add_version({"h2", "HOST", "2.0", {kInstallMc}, {"fabric"}, {std::move(file)}}); }
  void expect_untouched() {
    EXPECT_EQ(files_in(mods()), (std::set<std::string>{"host-1.0.jar", "host-1.0.jar.disabled"}));
    EXPECT_EQ(test::read_text(mods() / "host-1.0.jar"), "host 1.0");
    EXPECT_EQ(test::read_text(content_store_path(kInstallMc)), before_);
    EXPECT_TRUE(fs::exists(core::instance_dir(kInstallMc) / "precious.txt"));
  }
  std::string before_;
};

TEST_F(ReplacingAFile, ANewerFileReplacesTheOldAndItsDisabledTwin) {
  offer({"host-2.0.jar", "host 2.0"});
  auto reply = install("mod", "host");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(files_in(mods()), (std::set<std::string>{"host-2.0.jar"}));
  const Store store = read_content_store(kInstallMc);
  EXPECT_EQ(store.files.size(), 1u);
  EXPECT_EQ(store.files.at("mod/host-2.0.jar").version_id, "h2");
  EXPECT_TRUE(store.unknown.empty());
}

TEST_F(ReplacingAFile, HostileDownloadAddressesAndNamesAreRefusedBeforeAnythingChanges) {
  struct Case {
    std::string url, filename;
  } cases[] = {
      {"https://cdn.modrinth.com.evil/data/HOST/host-2.0.jar", "host-2.0.jar"},
      {"http://cdn.modrinth.com/data/HOST/host-2.0.jar", "host-2.0.jar"},
      {"https://cdn.modrinth.com/data/HOST/x", ".."},
      {"https://cdn.modrinth.com/data/HOST/x", "con.jar"},
      {"https://cdn.modrinth.com/data/HOST/x", "..\\precious.txt"},
      {"https://cdn.modrinth.com/data/HOST/x", "../precious.txt"},
  };
  for (const auto& c : cases) {
    ModrinthFile file{c.filename, "evil"};
    file.url = c.url;
    offer(file);
    auto reply = install("mod", "host");
    ASSERT_FALSE(reply) << c.url << " " << c.filename;
    EXPECT_EQ(reply.error(), "Unerwartete Download-Adresse bei Modrinth");
    expect_untouched();
  }
}

// A file named like the launcher's own jars would replace them; a file with another ending than
// the kind's would lie in the folder where the listing never shows it. Both are refused before
// anything is fetched.
TEST_F(ReplacingAFile, LauncherJarNamesAndForeignEndingsAreRefusedBeforeAnythingChanges) {
  const std::string managed = " wird nicht installiert: Kavelnor und Fabric API verwaltet der Launcher selbst.";
  const std::string not_a_jar = " wird nicht installiert: In mods gehören nur .jar-Dateien.";
  struct Case {
    std::string filename, message;
  } cases[] = {
      {"kavelnor-client.jar", "kavelnor-client.jar" + managed},
      {"KAVELNOR-1.0.JAR", "KAVELNOR-1.0.JAR" + managed},
      {"Fabric-API-0.99.jar", "Fabric-API-0.99.jar" + managed},
      {"host-2.0.zip", "host-2.0.zip" + not_a_jar},
      {"host-2.0", "host-2.0" + not_a_jar},
  };
  for (const auto& c : cases) {
    offer({c.filename, "not what it seems"});
    auto reply = install("mod", "host");
    ASSERT_FALSE(reply) << c.filename;
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(count(test::FakeModrinth::file_url({"h2", "HOST", "2.0", {}, {}, {}}, {c.filename, ""})), 0u) << c.filename;
    expect_untouched();
  }
}

TEST_F(ReplacingAFile, AFileWithoutDigestIsNotTaken) {
  ModrinthFile file{"host-2.0.jar", "host 2.0"};
  file.sha1 = file.sha512 = false;
  offer(file);
  auto reply = install("mod", "host");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Datei ohne Prüfsumme bei Modrinth: host-2.0.jar");
  EXPECT_EQ(count("https://cdn.modrinth.com/data/HOST/versions/h2/host-2.0.jar"), 0u);
  expect_untouched();
}

TEST_F(ReplacingAFile, AFailedDownloadKeepsTheOldFile) {
  offer({"host-2.0.jar", "host 2.0"});
  server_.get("https://cdn.modrinth.com/data/HOST/versions/h2/host-2.0.jar", FakeReply::bytes("tampered"));
  auto reply = install("mod", "host");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Download unvollständig: host-2.0.jar") ||
              reply.error().starts_with("Prüfsumme falsch: host-2.0.jar"))
      << reply.error();
  expect_untouched();
}

TEST_F(ReplacingAFile, ANameFromTheStoreThatLeavesTheFolderIsNeverDeleted) {
  Store store = read_content_store(kInstallMc);
  store.files["mod/../precious.txt"] = Entry{"HOST", "h0", "Host", std::nullopt, "0.1", false};
  write_content_store(kInstallMc, store);
  offer({"host-2.0.jar", "host 2.0"});
  ASSERT_TRUE(install("mod", "host"));
  EXPECT_EQ(test::read_text(core::instance_dir(kInstallMc) / "precious.txt"), "outside the mods folder");
  EXPECT_EQ(read_content_store(kInstallMc).files.size(), 1u);
}

TEST_F(ContentInstall, AStoreChangeMadeByAnotherCommandDuringTheDownloadIsKept) {
  // While the pack's file is on its way, another install runs to its end and files its mod.
  shell::Result during;
  server_.get("https://cdn.modrinth.com/data/PACK/versions/p1/faithful.zip", [&](const test::FakeRequest&) {
    during = install("mod", "sodium");
    return FakeReply::bytes("faithful");
  });
  auto reply = install("resourcepack", "faithful");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(during) << during.error();

  const Store store = read_content_store(kInstallMc);
  EXPECT_TRUE(store.files.contains("mod/sodium-0.6.jar"));
  EXPECT_TRUE(store.files.contains("resourcepack/faithful.zip"));
  EXPECT_EQ(store.files.size(), 2u);
}

}  // namespace
}  // namespace kav::content
