// `content_list` against a fake Modrinth API: identification by SHA-1, titles, the update check.
#include "content/listing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <set>
#include <string>

#include "content/content_store.h"
#include "content/kinds.h"
#include "content/packs.h"
#include "core/file_names.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "fakes/fake_modrinth.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeRequest;
using test::hex_digest;
using test::modrinth_api;

const std::string kListedMc = "1.21.4";

std::string sha1(std::string_view bytes) { return hex_digest(EVP_sha1(), bytes); }

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    modrinth_.add_project({"AANobbMI", "sodium", "Sodium", "https://cdn.modrinth.com/icons/sodium.png"});
    modrinth_.add_project({"XXXX", "xmod", "X Mod", "http://plain/icon.png"});
    modrinth_.add_version({"s1", "AANobbMI", "0.6.0", {kListedMc}, {"fabric"}, {{"sodium-0.6.0.jar", "sodium 0.6.0"}}});
    modrinth_.add_version({"s2", "AANobbMI", "0.6.1", {kListedMc}, {"fabric"}, {{"sodium-0.6.1.jar", "sodium 0.6.1"}}});
    modrinth_.add_version({"x1", "XXXX", "1.0", {kListedMc}, {"fabric"}, {{"x-1.0.jar", "x 1.0"}}});
  }
  shell::Result list(const std::string& kind) { return test::call_command("content_list", {{"mc", kListedMc}, {"kind", kind}}); }
  fs::path dir(ContentKind kind) const { return content_dir(kListedMc, kind); }
  std::vector<FakeRequest> requests_to(const std::string& url) const {
    std::vector<FakeRequest> out;
    for (const auto& r : server_.requests())
      if (r.url() == url) out.push_back(r);
    return out;
  }
  static std::set<std::string> hashes_in(const FakeRequest& r) {
    auto list = Json::parse(r.body).at("hashes").get<std::vector<std::string>>();
    return {list.begin(), list.end()};
  }

  test::TempHome home_;
  test::FakeServer server_;
  test::FakeModrinth modrinth_{server_};
};

TEST_F(Listing, AnEmptyFolderIsCreatedAndAnsweredWithoutARequest) {
  auto rows = list("shader");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, OrderedJson::array());
  EXPECT_TRUE(fs::is_directory(dir(ContentKind::Shader)));
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(content_store_path(kListedMc)));
}

TEST_F(Listing, TheLaunchersOwnJarsAreShownButNeverLookedUp) {
  test::write_text(dir(ContentKind::Mod) / "kavelnor-1.4.2+1.21.4.jar", "client");
  test::write_text(dir(ContentKind::Mod) / "fabric-api-0.100.0+1.21.4.jar", "api");
  test::write_text(dir(ContentKind::ResourcePack) / "kavelnor-pack.zip", "not a mod");
  auto rows = list("mod");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(to_text((*rows)[0]),
            R"({"kind":"mod","file":"fabric-api-0.100.0+1.21.4.jar","key":"fabric-api-0.100.0+1.21.4.jar","title":"Fabric API 0.100.0","icon":null,"version":"","project_id":null,"enabled":true,"active":true,"dependency":false,"managed":true,"size":3,"update":null})");
  EXPECT_EQ((*rows)[1]["title"], "Kavelnor 1.4.2");
  auto packs = list("resourcepack");
  ASSERT_TRUE(packs);
  EXPECT_EQ((*packs)[0]["title"], "Kavelnor pack.zip");
  EXPECT_EQ((*packs)[0]["managed"], false);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(content_store_path(kListedMc)));
}

TEST_F(Listing, FilesAreIdentifiedOnceAndOfferTheirUpdates) {
  const fs::path mods = dir(ContentKind::Mod);
  test::write_text(mods / "sodium-0.6.0.jar", "sodium 0.6.0");
  test::write_text(mods / "x-1.0.jar.disabled", "x 1.0");
  test::write_text(mods / "sodium-fabric_0.6.jar", "a file Modrinth does not know");
  test::write_text(mods / "y.JAR.DISABLED", "y");
  test::write_text(mods / "kavelnor-2.0.jar", "client");
  test::write_text(mods / "notes.txt", "not a mod");
  fs::create_directories(mods / "folder.jar");

  auto rows = list("mod");
  ASSERT_TRUE(rows) << rows.error();
  auto identify = requests_to(modrinth_api + "/version_files");
  ASSERT_EQ(identify.size(), 1u);
  EXPECT_EQ(hashes_in(identify[0]), (std::set<std::string>{sha1("sodium 0.6.0"), sha1("x 1.0"),
                                                           sha1("a file Modrinth does not know"), sha1("y")}));
  EXPECT_EQ(Json::parse(identify[0].body)["algorithm"], "sha1");
  auto update = requests_to(modrinth_api + "/version_files/update");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(hashes_in(update[0]), (std::set<std::string>{sha1("sodium 0.6.0"), sha1("x 1.0")}));
  const Json update_body = Json::parse(update[0].body);
  EXPECT_EQ(update_body["loaders"], Json::array({"fabric"}));
  EXPECT_EQ(update_body["game_versions"], Json::array({kListedMc}));

  std::vector<std::string> order;
  for (const auto& row : *rows) order.push_back(row["file"]);
  EXPECT_EQ(order, (std::vector<std::string>{"kavelnor-2.0.jar", "sodium-0.6.0.jar", "sodium-fabric_0.6.jar",
                                             "x-1.0.jar.disabled", "y.JAR.DISABLED"}));
  EXPECT_EQ(to_text((*rows)[1]),
            R"({"kind":"mod","file":"sodium-0.6.0.jar","key":"sodium-0.6.0.jar","title":"Sodium","icon":"https://cdn.modrinth.com/icons/sodium.png","version":"0.6.0","project_id":"AANobbMI","enabled":true,"active":true,"dependency":false,"managed":false,"size":12,"update":"0.6.1"})");
  EXPECT_EQ((*rows)[2]["title"], "sodium fabric 0.6");
  EXPECT_EQ((*rows)[3]["title"], "X Mod");
  EXPECT_EQ((*rows)[3]["icon"], nullptr);  // a plain-HTTP icon is not kept
  EXPECT_EQ((*rows)[3]["enabled"], false);
  EXPECT_EQ((*rows)[3]["active"], false);
  EXPECT_EQ((*rows)[3]["update"], nullptr);  // its newest version is the one it has
  EXPECT_EQ((*rows)[4]["enabled"], true);    // ".DISABLED" is not ".disabled"
  EXPECT_EQ((*rows)[4]["title"], "y.JAR.DISABLED");

  const Store store = read_content_store(kListedMc);
  EXPECT_EQ(store.files.at("mod/x-1.0.jar").version_id, "x1");
  EXPECT_EQ(store.unknown, (std::set<std::string>{"mod/sodium-fabric_0.6.jar", "mod/y.JAR.DISABLED"}));

  auto again = list("mod");
  ASSERT_TRUE(again);
  EXPECT_EQ(requests_to(modrinth_api + "/version_files").size(), 1u);  // nothing left to identify
  EXPECT_EQ(to_text(*again), to_text(*rows));
}

TEST_F(Listing, TwoFilesOfOneDigestAreIdentifiedOneCallAfterTheOther) {
  test::write_text(dir(ContentKind::Mod) / "a.jar", "sodium 0.6.0");
  test::write_text(dir(ContentKind::Mod) / "b.jar", "sodium 0.6.0");
  ASSERT_TRUE(list("mod"));
  EXPECT_EQ(read_content_store(kListedMc).files.size(), 1u);
  ASSERT_TRUE(list("mod"));
  const Store store = read_content_store(kListedMc);
  EXPECT_EQ(store.files.size(), 2u);
  EXPECT_TRUE(store.unknown.empty());
  EXPECT_EQ(requests_to(modrinth_api + "/version_files").size(), 2u);
}

TEST_F(Listing, OnlyAGoodAnswerFilesAFileAsUnknown) {
  test::write_text(dir(ContentKind::Mod) / "mystery.jar", "mystery");
  server_.post(modrinth_api + "/version_files", FakeReply::status_only(500));
  auto rows = list("mod");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["title"], "mystery");
  EXPECT_TRUE(read_content_store(kListedMc).unknown.empty());

  server_.post(modrinth_api + "/version_files", FakeReply::json_text(R"({"0000": null})"));  // unreadable
  ASSERT_TRUE(list("mod"));
  EXPECT_TRUE(read_content_store(kListedMc).unknown.empty());

  server_.post(modrinth_api + "/version_files", FakeReply::json(Json::object()));
  ASSERT_TRUE(list("mod"));
  EXPECT_EQ(read_content_store(kListedMc).unknown, (std::set<std::string>{"mod/mystery.jar"}));
}

TEST_F(Listing, AnUpdateMustBeAnotherVersionOfTheSameProjectWithOtherBytes) {
  for (const char* name : {"same.jar", "other.jar", "bytes.jar", "newer.jar"}) {
    test::write_text(dir(ContentKind::Mod) / kav::platform::path_from_text(name), name);
  }
  Store store;
  for (const char* name : {"same.jar", "other.jar", "bytes.jar", "newer.jar"})
    store.files[std::string("mod/") + name] = Entry{"P", "v1", name, std::nullopt, "1", false};
  write_content_store(kListedMc, store);
  auto version = [](const std::string& id, const std::string& project, const std::string& file_bytes) {
    return test::FakeModrinth::version_json({id, project, id + "-text", {kListedMc}, {"fabric"}, {{"f.jar", file_bytes}}});
  };
  server_.post(modrinth_api + "/version_files/update", FakeReply::json({{sha1("same.jar"), version("v1", "P", "?")},
                                                                         {sha1("other.jar"), version("v2", "Q", "?")},
                                                                         {sha1("bytes.jar"), version("v2", "P", "bytes.jar")},
                                                                         {sha1("newer.jar"), version("v2", "P", "?")}}));
  auto rows = list("mod");
  ASSERT_TRUE(rows);
  std::map<std::string, Json> updates;
  for (const auto& row : *rows) updates[row["file"]] = Json::parse(to_text(row["update"]));
  EXPECT_EQ(updates, (std::map<std::string, Json>{
                         {"bytes.jar", nullptr}, {"newer.jar", "v2-text"}, {"other.jar", nullptr}, {"same.jar", nullptr}}));
  EXPECT_EQ(requests_to(modrinth_api + "/version_files").size(), 0u);
}

TEST_F(Listing, PacksAreActiveByTheirExactNameAndFoldersAreListed) {
  modrinth_.add_version({"p1", "PACK", "1", {"1.21"}, {"minecraft"}, {{"a.zip", "pack a"}}});
  test::write_text(dir(ContentKind::ResourcePack) / "a.zip", "pack a");
  test::write_text(dir(ContentKind::ResourcePack) / "B.zip", "pack b");
  fs::create_directories(dir(ContentKind::ResourcePack) / "My_Folder-Pack" / "assets");
  test::write_text(dir(ContentKind::ResourcePack) / "readme.txt", "x");
  ASSERT_TRUE(set_resource_pack_enabled(kListedMc, "a.zip", true));
  ASSERT_TRUE(set_resource_pack_enabled(kListedMc, "b.zip", true));
  auto rows = list("resourcepack");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  std::map<std::string, OrderedJson> by_file;
  for (const auto& row : *rows) by_file[row["file"]] = row;
  EXPECT_EQ(by_file["a.zip"]["active"], true);
  EXPECT_EQ(by_file["B.zip"]["active"], false);
  EXPECT_EQ(by_file["My_Folder-Pack"]["size"], 0);
  EXPECT_EQ(by_file["My_Folder-Pack"]["title"], "My Folder Pack");
  auto update = requests_to(modrinth_api + "/version_files/update");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(Json::parse(update[0].body)["loaders"], Json::array({"minecraft"}));
  EXPECT_EQ(Json::parse(update[0].body)["game_versions"], Json(compatible_game_versions(kListedMc)));

  test::write_text(dir(ContentKind::Shader) / "s.zip", "s");
  test::write_text(dir(ContentKind::Shader) / "S.ZIP", "s2");
  ASSERT_TRUE(set_shader_pack(kListedMc, "s.zip"));
  auto shaders = list("shader");
  ASSERT_TRUE(shaders);
  for (const auto& row : *shaders) EXPECT_EQ(row["active"], row["file"] == "s.zip") << row["file"];
}

TEST_F(Listing, ArgumentFailuresAndAnUnlistableFolder) {
  EXPECT_EQ(test::call_command("content_list", {{"mc", "a/b"}, {"kind", "mod"}}).error(), "Ungültige Version");
  EXPECT_EQ(test::call_command("content_list", {{"mc", kListedMc}, {"kind", "Mod"}}).error(), "Unbekannte Art: Mod");
  test::write_text(dir(ContentKind::Mod), "a file where the folder should be");
  auto rows = list("mod");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().find(" (os error "), std::string::npos) << rows.error();
}

#ifndef _WIN32
// The name a row shows is the name that switches its file: a file whose name is no UTF-8 is listed
// with U+FFFD, switched off and on by that name, and its digest still reaches the service.
TEST_F(Listing, ARowOfANameThatIsNoUtf8SwitchesItsFile) {
  const std::string bytes = "J\xF6rg.jar";
  test::write_text(dir(ContentKind::Mod) / fs::path(fs::path::string_type(bytes.begin(), bytes.end())), "x 1.0");
  auto file_of_only_row = [&] {
    auto rows = list("mod");
    EXPECT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 1u);
    return rows->empty() ? std::string() : (*rows)[0]["file"].get<std::string>();
  };
  const std::string listed = file_of_only_row();
  EXPECT_EQ(listed, "J\xEF\xBF\xBDrg.jar");
  auto lookups = requests_to(modrinth_api + "/version_files");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(hashes_in(lookups[0]), (std::set<std::string>{sha1("x 1.0")}));

  shell::AppState state;
  auto toggle = [&](const std::string& file, bool enabled) {
    return test::call_command("content_toggle", {{"mc", kListedMc}, {"kind", "mod"}, {"file", file}, {"enabled", enabled}},
                              &state);
  };
  ASSERT_TRUE(toggle(listed, false));
  const std::string disabled = file_of_only_row();
  EXPECT_EQ(disabled, listed + ".disabled");
  ASSERT_TRUE(toggle(disabled, true));
  EXPECT_EQ(file_of_only_row(), listed);
  EXPECT_TRUE(fs::exists(dir(ContentKind::Mod) / fs::path(fs::path::string_type(bytes.begin(), bytes.end()))));
}

// Two names that differ only in bytes that are no UTF-8 show alike; each row's key reaches its own
// file, and a name that is text as it is keeps itself as its key.
TEST_F(Listing, TwinRowsThatShowAlikeEachSwitchTheirOwnFile) {
  auto raw = [](const std::string& bytes) { return fs::path(fs::path::string_type(bytes.begin(), bytes.end())); };
  test::write_text(dir(ContentKind::Mod) / raw("twin\xFE.jar"), "fe");
  test::write_text(dir(ContentKind::Mod) / raw("twin\xFD.jar"), "fd");
  test::write_text(dir(ContentKind::Mod) / "plain.jar", "plain");
  auto rows = list("mod");
  ASSERT_TRUE(rows) << rows.error();
  std::map<std::string, std::string> key_of_content;  // the file's bytes -> its row's key
  for (const auto& row : *rows) {
    const std::string key = row.value("key", std::string());
    auto found = core::find_shown_file(dir(ContentKind::Mod), key);
    ASSERT_TRUE(found) << key;
    key_of_content[test::read_text(*found)] = key;
  }
  ASSERT_EQ(key_of_content.size(), 3u) << "each row reaches a file of its own";
  EXPECT_EQ(key_of_content["plain"], "plain.jar");

  shell::AppState state;
  for (const std::string content : {"fe", "fd"}) {
    SCOPED_TRACE(content);
    auto off = test::call_command("content_toggle", {{"mc", kListedMc}, {"kind", "mod"}, {"file", key_of_content[content]},
                                                     {"enabled", false}}, &state);
    ASSERT_TRUE(off) << off.error();
  }
  EXPECT_EQ(test::read_text(dir(ContentKind::Mod) / raw("twin\xFE.jar.disabled")), "fe");
  EXPECT_EQ(test::read_text(dir(ContentKind::Mod) / raw("twin\xFD.jar.disabled")), "fd");
}
#endif

}  // namespace
}  // namespace kav::content
