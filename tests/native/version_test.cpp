#include "content/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strict_json.h"
#include "fakes/fake_modrinth.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"

namespace kav {
namespace {

using content::Version;
using core::strict::read_text;
using test::FakeReply;
using test::FakeServer;
using test::modrinth_origin;

// A version record in JSON with one file; `extra` goes inside the object, before the files.
std::string version_text(const std::string& extra = "", const std::string& file_extra = "") {
  return R"({"id": "IIJJKKLL", "project_id": "AANobbMI", "version_number": "0.6.0",)" + extra +
         R"( "files": [{"url": "https://cdn.modrinth.com/data/AANobbMI/versions/IIJJKKLL/sodium.jar",)"
         R"( "filename": "sodium.jar", "hashes": {"sha1": "aa", "sha512": "bb"}, "size": 1024)" +
         file_extra + "}]}";
}

TEST(VersionRecord, ReadsRequiredAndOptionalFields) {
  auto version = read_text<Version>(version_text(
      R"( "version_type": "release", "game_versions": ["1.21.4"], "dependencies": [{"project_id": "P7dR8mSH", "dependency_type": "required"}], "changelog": {"anything": [1, null]},)"));
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->id, "IIJJKKLL");
  EXPECT_EQ(version->project_id, "AANobbMI");
  EXPECT_EQ(version->version_number, "0.6.0");
  EXPECT_EQ(version->version_type, "release");
  EXPECT_EQ(version->game_versions, std::vector<std::string>{"1.21.4"});
  ASSERT_EQ(version->dependencies.size(), 1u);
  EXPECT_EQ(version->dependencies[0].project_id, "P7dR8mSH");
  EXPECT_FALSE(version->dependencies[0].version_id);
  ASSERT_EQ(version->files.size(), 1u);
  EXPECT_EQ(version->files[0].filename, "sodium.jar");
  EXPECT_EQ(version->files[0].size, 1024u);
  EXPECT_FALSE(version->files[0].primary);
  EXPECT_EQ(version->files[0].hashes.at("sha512"), "bb");
}

TEST(VersionRecord, AbsentOptionalFieldsAreEmpty) {
  auto version = read_text<Version>(version_text());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->version_type, "");
  EXPECT_TRUE(version->dependencies.empty());
  EXPECT_TRUE(version->game_versions.empty());
}

TEST(VersionRecord, RefusesWhatTheRulesRefuse) {
  struct Case {
    std::string text;
    std::string error_start;
  } cases[] = {
      {R"({"id": "a", "id": "b", "project_id": "P", "version_number": "1", "files": []})", "duplicate field `id`"},
      {R"({"id": "a", "project_id": "P", "version_number": "1"})", "missing field `files`"},
      {version_text(R"( "version_type": null,)"), "invalid type: null"},
      {version_text(R"( "game_versions": [1],)"), "invalid type"},
      {version_text(R"( "dependencies": [{"project_id": "P"}],)"), "missing field `dependency_type`"},
      {version_text("", R"(, "size": 5)"), "duplicate field `size`"},
      {version_text("", R"(, "primary": "yes")"), "invalid type"},
  };
  for (const auto& c : cases) {
    auto version = read_text<Version>(c.text);
    ASSERT_FALSE(version) << c.text;
    EXPECT_TRUE(version.error().starts_with(c.error_start)) << version.error();
  }
}

TEST(VersionRecord, NullDependencyIdsMeanNone) {
  auto version = read_text<Version>(
      version_text(R"( "dependencies": [{"version_id": null, "project_id": null, "dependency_type": "optional"}],)"));
  ASSERT_TRUE(version) << version.error();
  EXPECT_FALSE(version->dependencies.at(0).project_id);
  EXPECT_FALSE(version->dependencies.at(0).version_id);
}

TEST(VersionRecord, AHashKeyRepeatedInsideFilesKeepsTheLaterValue) {
  const std::string text =
      R"({"id": "a", "project_id": "P", "version_number": "1", "files": [{"url": "https://cdn.modrinth.com/x.jar",)"
      R"( "filename": "x.jar", "hashes": {"sha1": "first", "sha1": "later"}, "size": 1}]})";
  auto version = read_text<Version>(text);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->files.at(0).hashes.at("sha1"), "later");
}

Version named(std::string id, std::string type, std::vector<std::string> games = {}) {
  Version v;
  v.id = std::move(id);
  v.version_type = std::move(type);
  v.game_versions = std::move(games);
  return v;
}

TEST(PickVersion, TakesTheFirstExactReleaseElseTheFirst) {
  EXPECT_FALSE(content::pick_version({}));
  EXPECT_EQ(content::pick_version({named("a", "beta"), named("b", "release"), named("c", "release")})->id, "b");
  EXPECT_EQ(content::pick_version({named("a", "Release"), named("b", "")})->id, "a");
}

TEST(FamilyPrefix, FollowsTheGameVersionScheme) {
  struct Case {
    std::string mc, prefix;
  } cases[] = {{"1.21.4", "1.21"}, {"1.21", "1.21"},     {"1.8.9", "1.8"}, {"1", "1."},
               {"2.0", "2."},      {"24w14a", "24w14a."}, {"1.21-pre1", "1.21-pre1"}};
  for (const auto& c : cases) EXPECT_EQ(content::family_prefix(c.mc), c.prefix) << c.mc;
}

TEST(VersionsForFamily, KeepsVersionsWithAMatchingGameVersion) {
  const std::vector<Version> versions = {named("a", "release", {"1.20.1"}), named("b", "release", {"1.21.10"}),
                                         named("c", "release", {"1.21-pre1", "1.19"}), named("d", "release")};
  std::vector<std::string> ids;
  for (const auto& v : content::versions_for_family(versions, "1.21")) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
}

TEST(PrimaryFile, PrefersThePrimaryElseTheFirst) {
  Version version;
  EXPECT_FALSE(content::primary_file(version));
  version.files = {{"u1", "one.jar", {}, false, 1}, {"u2", "two.jar", {}, true, 2}, {"u3", "three.jar", {}, true, 3}};
  EXPECT_EQ(content::primary_file(version)->filename, "two.jar");
  version.files[1].primary = version.files[2].primary = false;
  EXPECT_EQ(content::primary_file(version)->filename, "one.jar");
}

TEST(FileDigest, PrefersSha512ThenSha1) {
  content::VersionFile file;
  file.hashes = {{"sha1", "11"}, {"sha512", "55"}};
  auto digest = content::file_digest(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->algorithm, core::ExpectedHash::Algorithm::Sha512);
  EXPECT_EQ(digest->hex, "55");
  file.hashes.erase("sha512");
  EXPECT_EQ(content::file_digest(file)->algorithm, core::ExpectedHash::Algorithm::Sha1);
  file.hashes = {{"sha256", "22"}};
  EXPECT_FALSE(content::file_digest(file));
}

std::string version_json(const std::string& id) {
  return R"({"id": ")" + id +
         R"(", "project_id": "P", "version_number": "1.0", "files": [{"url": "https://cdn.modrinth.com/data/P/a.jar", "filename": "a.jar", "hashes": {"sha1": "ab"}, "size": 3}]})";
}

TEST(VersionReplies, MapKeepsTheLaterOfARepeatedKey) {
  FakeServer server;
  server.post(modrinth_origin + "/v2/version_files",
              FakeReply::json_text("{\"h1\": " + version_json("first") + ", \"h2\": " + version_json("other") +
                                   ", \"h1\": " + version_json("later") + "}"));
  core::HttpRequest request;
  request.method = "POST";
  request.url = modrinth_origin + "/v2/version_files";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  auto response = core::http_client().send(request);
  ASSERT_TRUE(response);
  auto map = content::read_version_map(*response);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("h1").id, "later");
  EXPECT_EQ(map->at("h2").id, "other");
}

TEST(VersionReplies, OneBadElementMakesTheListUnreadable) {
  FakeServer server;
  server.get(modrinth_origin + "/v2/project/P/version", FakeReply::json_text("[" + version_json("a") + ", " +
                                                                             R"({"id": "b", "id": "c"})" + "]"));
  server.get(modrinth_origin + "/v2/project/Q/version", FakeReply::json_text("[" + version_json("a") + "]"));
  auto bad = content::get_json_versions(modrinth_origin + "/v2/project/P/version");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Antwort von api.modrinth.com unlesbar: duplicate field `id`")) << bad.error();

  auto good = content::get_json_versions(modrinth_origin + "/v2/project/Q/version");
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ(good->front().files.at(0).filename, "a.jar");
}

}  // namespace
}  // namespace kav
