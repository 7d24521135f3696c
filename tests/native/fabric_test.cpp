#include "install/fabric.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "install/services.h"
#include "testkit.h"

namespace kav::install {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeServer;

const std::string kLoaderListUrl = "https://meta.fabricmc.net/v2/versions/loader/1.21.11";
const std::string kApiVersionsUrl = "https://api.modrinth.com/v2/project/P7dR8mSH/version";
const std::string kLoaders =
    R"([ {"loader": {"separator": ".", "build": 15, "version": "0.17.0-beta.1", "stable": false}},
  {"loader": {"version": "0.16.14", "stable": true}, "intermediary": {"version": "1.21.11"}},
  {"loader": {"version": "0.16.13", "stable": true}} ])";
const std::string kApiList =
    R"([{"id": "x", "version_number": "0.120.0+1.21.11", "version_type": "release", "files": [
  {"url": "https://cdn.modrinth.com/data/P7dR8mSH/versions/x/fabric-api-0.120.0+1.21.11.jar",
   "filename": "fabric-api-0.120.0+1.21.11.jar", "primary": true, "size": 42,
   "hashes": {"sha512": "abc512", "sha1": "abc1"}, "file_type": null}]}])";

fs::path loader_cache() { return core::cache_dir() / "fabric" / "loaders-1.21.11.json"; }
fs::path api_cache() { return core::cache_dir() / "fabric" / "api-1.21.11.json"; }

// Makes sure requests cannot leave the machine: every service host goes to a closed port.
void go_offline() {
  static const int tag = 0;
  test::route_host("offline.invalid", 9, &tag);
  test::unroute_hosts(&tag);
}

TEST(FabricLoaderVersion, AcceptsOnlyPlainVersionTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"0.16.14", true},          {"0.16.14+build.1", true}, {"a-1", true},
      {std::string(40, '1'), true}, {std::string(41, '1'), false}, {"", false},
      {".16", false},             {"-1", false},             {"+1", false},
      {"0..16", false},           {"0.16/14", false},        {"0.16 14", false},
      {"0_16", false},            {"0.16\\14", false},       {"0.16.14\xc3\xa4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_loader_version(c.text), c.valid) << c.text;
}

TEST(FabricAddresses, AreBuiltFromTheServiceHostsWithTheFixedPathsAndQuery) {
  EXPECT_EQ(fabric_loader_list_url("1.21.11"), kLoaderListUrl);
  EXPECT_EQ(fabric_api_list_url("1.21.11"),
            kApiVersionsUrl + "?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D");
  EXPECT_EQ(fabric_profile_url("1.21.11", "0.16.14+build.1"),
            "https://meta.fabricmc.net/v2/versions/loader/1.21.11/0.16.14+build.1/profile/json");
  EXPECT_EQ(percent_encode("aZ09-._~ +/%\"[\xc3\xa4"), "aZ09-._~%20%2B%2F%25%22%5B%C3%A4");
}

// A valid list entry, adjusted per case.
ModrinthVersion api_version(std::string type, std::vector<ModrinthFile> files, std::string number = "1.0") {
  return {std::move(number), std::move(type), std::move(files)};
}
ModrinthFile api_file(std::string name, bool primary = true, Hashes hashes = {"h512", "h1"},
                      std::string url_prefix = "https://cdn.modrinth.com/data/P7dR8mSH/") {
  return {url_prefix + name, name, primary, 7, std::move(hashes)};
}

TEST(FabricApiChoice, FollowsTheChoiceRulesAndRefusesWhatItCannotTrust) {
  struct Case {
    std::string name;
    std::vector<ModrinthVersion> list;
    std::string error;  // empty: accepted
    std::string version_number = {};
    std::string filename = {};
    core::ExpectedHash::Algorithm algorithm = core::ExpectedHash::Algorithm::Sha512;
    std::string hex = "h512";
  };
  const std::vector<Case> cases = {
      {"first release wins over an earlier beta",
       {api_version("beta", {api_file("fabric-api-b.jar")}, "b"), api_version("release", {api_file("fabric-api-r.jar")}, "r"),
        api_version("release", {api_file("fabric-api-r2.jar")}, "r2")},
       "", "r", "fabric-api-r.jar"},
      {"only betas: the first entry",
       {api_version("beta", {api_file("fabric-api-b1.jar")}, "b1"), api_version("alpha", {api_file("fabric-api-b2.jar")}, "b2")},
       "", "b1", "fabric-api-b1.jar"},
      {"version type compared exactly", {api_version("Release", {api_file("fabric-api-x.jar")}, "x"),
                                          api_version("release ", {api_file("fabric-api-y.jar")}, "y")},
       "", "x", "fabric-api-x.jar"},
      {"primary file wins",
       {api_version("release", {api_file("fabric-api-sources.jar", false), api_file("fabric-api-main.jar", true)})},
       "", "1.0", "fabric-api-main.jar"},
      {"no primary: the first file",
       {api_version("release", {api_file("fabric-api-one.jar", false), api_file("fabric-api-two.jar", false)})},
       "", "1.0", "fabric-api-one.jar"},
      {"only SHA-1", {api_version("release", {api_file("fabric-api-1.jar", true, {std::nullopt, "only1"})})},
       "", "1.0", "fabric-api-1.jar", core::ExpectedHash::Algorithm::Sha1, "only1"},
      {"letter case of the name is kept", {api_version("release", {api_file("Fabric-API-0.1.JAR")})},
       "", "1.0", "Fabric-API-0.1.JAR"},
      {"empty list", {}, "Keine Fabric API für Minecraft 1.21.11"},
      {"no files", {api_version("release", {})}, "Fabric API ohne Datei"},
      {"no digest", {api_version("release", {api_file("fabric-api-1.jar", true, {})})}, "Fabric API ohne Prüfsumme"},
      {"other host", {api_version("release", {api_file("fabric-api-1.jar", true, {"a", "b"}, "https://evil.example/")})},
       "Fabric API: unerwartete Download-Adresse"},
      {"plain http", {api_version("release", {api_file("fabric-api-1.jar", true, {"a", "b"}, "http://cdn.modrinth.com/")})},
       "Fabric API: unerwartete Download-Adresse"},
      {"host that only begins like the CDN",
       {api_version("release", {api_file("fabric-api-1.jar", true, {"a", "b"}, "https://cdn.modrinth.com.evil.example/")})},
       "Fabric API: unerwartete Download-Adresse"},
      {"host in other letter case",
       {api_version("release", {api_file("fabric-api-1.jar", true, {"a", "b"}, "https://CDN.modrinth.com/")})},
       "Fabric API: unerwartete Download-Adresse"},
      {"name of another mod", {api_version("release", {api_file("sodium-1.jar")})}, "Fabric API: unerwartete Download-Adresse"},
      {"name that leaves the folder", {api_version("release", {api_file("fabric-api-../../x.jar")})},
       "Fabric API: unerwartete Download-Adresse"},
      {"only the chosen version counts",
       {api_version("release", {}), api_version("release", {api_file("fabric-api-2.jar")})}, "Fabric API ohne Datei"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto choice = choose_fabric_api(c.list, "1.21.11");
    if (!c.error.empty()) {
      ASSERT_FALSE(choice.has_value());
      EXPECT_EQ(choice.error(), c.error);
      continue;
    }
    ASSERT_TRUE(choice.has_value()) << choice.error();
    EXPECT_EQ(choice->version_number, c.version_number);
    EXPECT_EQ(choice->filename, c.filename);
    EXPECT_EQ(choice->url, "https://cdn.modrinth.com/data/P7dR8mSH/" + c.filename);
    EXPECT_EQ(choice->size, 7u);
    EXPECT_EQ(choice->hash.algorithm, c.algorithm);
    EXPECT_EQ(choice->hash.hex, c.hex);
  }
}

TEST(FabricLookup, FreshListsAreUsedAndKeptByteForByte) {
  test::TempHome home;
  FakeServer server;
  server.get(kLoaderListUrl, FakeReply::json_text(kLoaders));
  server.get(kApiVersionsUrl, FakeReply::json_text(kApiList));

  auto loader = find_fabric_loader("1.21.11");
  ASSERT_TRUE(loader.has_value()) << loader.error();
  EXPECT_EQ(*loader, "0.16.14");
  auto api = find_fabric_api("1.21.11");
  ASSERT_TRUE(api.has_value()) << api.error();
  EXPECT_EQ(api->version_number, "0.120.0+1.21.11");
  EXPECT_EQ(api->filename, "fabric-api-0.120.0+1.21.11.jar");
  EXPECT_EQ(api->size, 42u);
  EXPECT_EQ(api->hash.hex, "abc512");

  EXPECT_EQ(test::read_text(loader_cache()), kLoaders);
  EXPECT_EQ(test::read_text(api_cache()), kApiList);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query, "game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D");
}

TEST(FabricLookup, OfflineBothListsComeFromTheirCacheCopies) {
  test::TempHome home;
  test::write_text(loader_cache(), kLoaders);
  test::write_text(api_cache(), kApiList);
  go_offline();

  auto loader = find_fabric_loader("1.21.11");
  ASSERT_TRUE(loader.has_value()) << loader.error();
  EXPECT_EQ(*loader, "0.16.14");
  auto api = find_fabric_api("1.21.11");
  ASSERT_TRUE(api.has_value()) << api.error();
  EXPECT_EQ(api->filename, "fabric-api-0.120.0+1.21.11.jar");
}

TEST(FabricLookup, OfflineWithoutAUsableCopyTellsThereIsNoConnection) {
  test::TempHome home;
  test::write_text(api_cache(), "[{\"version_number\": 1}]");  // a copy that does not read
  go_offline();

  auto loader = find_fabric_loader("1.21.11");
  ASSERT_FALSE(loader.has_value());
  EXPECT_EQ(loader.error(), "Keine Verbindung zu meta.fabricmc.net (Internet prüfen)");
  auto api = find_fabric_api("1.21.11");
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error(), "Keine Verbindung zu api.modrinth.com (Internet prüfen)");
}

TEST(FabricLookup, ARefusingServerFallsBackToTheCopyElseReportsItsStatus) {
  test::TempHome home;
  FakeServer server;
  server.get(kLoaderListUrl, FakeReply::status_only(503));

  auto without_copy = find_fabric_loader("1.21.11");
  ASSERT_FALSE(without_copy.has_value());
  EXPECT_EQ(without_copy.error(), "meta.fabricmc.net antwortet mit 503 Service Unavailable");
  EXPECT_FALSE(fs::exists(loader_cache()));

  test::write_text(loader_cache(), kLoaders);
  auto with_copy = find_fabric_loader("1.21.11");
  ASSERT_TRUE(with_copy.has_value()) << with_copy.error();
  EXPECT_EQ(*with_copy, "0.16.14");
}

TEST(FabricLookup, ABrokenFreshAnswerFailsAndLeavesTheGoodCopyAlone) {
  test::TempHome home;
  FakeServer server;
  test::write_text(loader_cache(), kLoaders);
  test::write_text(api_cache(), kApiList);
  server.get(kLoaderListUrl, FakeReply::text("<html>maintenance</html>"));
  // Valid JSON, but an entry lacks a required field.
  server.get(kApiVersionsUrl, FakeReply::json_text(R"([{"version_number": "1", "files": []}])"));

  auto loader = find_fabric_loader("1.21.11");
  ASSERT_FALSE(loader.has_value());
  EXPECT_TRUE(loader.error().starts_with("Antwort von meta.fabricmc.net unlesbar: ")) << loader.error();
  EXPECT_NE(loader.error().find("line 1 column"), std::string::npos) << loader.error();
  auto api = find_fabric_api("1.21.11");
  ASSERT_FALSE(api.has_value());
  EXPECT_TRUE(api.error().starts_with("Antwort von api.modrinth.com unlesbar: missing field `version_type`"))
      << api.error();

  EXPECT_EQ(test::read_text(loader_cache()), kLoaders);
  EXPECT_EQ(test::read_text(api_cache()), kApiList);
}

TEST(FabricLookup, LoaderChoiceTakesTheFirstStableEntryOnly) {
  test::TempHome home;
  FakeServer server;
  struct Case {
    std::string body;
    std::string expected;  // loader version or message
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"([{"loader": {"version": "0.17.0", "stable": false}}])", "Kein stabiler Fabric Loader für Minecraft 1.21.11", false},
      {"[]", "Kein stabiler Fabric Loader für Minecraft 1.21.11", false},
      {R"([{"loader": {"version": "0.16 14", "stable": true}}, {"loader": {"version": "0.16.13", "stable": true}}])",
       "Ungültige Fabric-Loader-Version", false},
      {R"([{"loader": {"version": "0.16.14+build.3", "stable": true, "extra": [1, 2]}}])", "0.16.14+build.3", true},
      {R"([{"loader": {"version": "0.16.14"}}])", "", false},  // `stable` is required
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.get(kLoaderListUrl, FakeReply::json_text(c.body));
    auto loader = find_fabric_loader("1.21.11");
    EXPECT_EQ(loader.has_value(), c.ok);
    if (loader) EXPECT_EQ(*loader, c.expected);
    else if (!c.expected.empty()) EXPECT_EQ(loader.error(), c.expected);
    else EXPECT_TRUE(loader.error().starts_with("Antwort von meta.fabricmc.net unlesbar: missing field `stable`"))
        << loader.error();
  }
}

// The launcher profile of a loader.
const std::string kProfileUrl = "https://meta.fabricmc.net/v2/versions/loader/1.21.11/0.16.14/profile/json";
fs::path profile_cache(const std::string& loader = "0.16.14") {
  return core::cache_dir() / "fabric" / kav::platform::path_from_text("fabric-loader-" + loader + "-1.21.11.json");
}

TEST(FabricProfile, ASavedCopyIsServedWithoutAskingTheService) {
  test::TempHome home;
  FakeServer server;
  server.get(kProfileUrl, FakeReply::json(Json{{"id", "fresh"}}));
  test::write_text(profile_cache(), " {} \n");

  auto profile = load_fabric_profile("1.21.11", "0.16.14");
  ASSERT_TRUE(profile.has_value()) << profile.error();
  EXPECT_EQ(*profile, Json::object());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(FabricProfile, ACopyThatIsNotJsonIsFetchedAgainAndReplaced) {
  test::TempHome home;
  FakeServer server;
  const std::string fresh = R"({"id": "fabric-loader-0.16.14-1.21.11", "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient"})";
  server.get(kProfileUrl, FakeReply::json_text(fresh));
  test::write_text(profile_cache(), "{\"id\": ");

  auto profile = load_fabric_profile("1.21.11", "0.16.14");
  ASSERT_TRUE(profile.has_value()) << profile.error();
  EXPECT_EQ((*profile)["id"], "fabric-loader-0.16.14-1.21.11");
  EXPECT_EQ(server.count(kProfileUrl), 1u);
  EXPECT_EQ(test::read_text(profile_cache()), fresh);
}

TEST(FabricProfile, ACopyTheVersionReaderRefusesIsFetchedOnceMore) {
  test::TempHome home;
  FakeServer server;
  const std::string fresh = R"({"id": "fabric-loader-0.16.14-1.21.11", "inheritsFrom": "1.21.11"})";
  server.get(kProfileUrl, FakeReply::json_text(fresh));
  test::write_text(profile_cache(), "{}");
  const ProfileCheck has_id = [](const Json& profile) { return profile.contains("id"); };

  auto profile = load_fabric_profile("1.21.11", "0.16.14", has_id);
  ASSERT_TRUE(profile.has_value()) << profile.error();
  EXPECT_EQ((*profile)["inheritsFrom"], "1.21.11");
  EXPECT_EQ(test::read_text(profile_cache()), fresh);

  // The good copy now serves on its own.
  auto again = load_fabric_profile("1.21.11", "0.16.14", has_id);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(server.count(kProfileUrl), 1u);
}

TEST(FabricProfile, OfflineWithoutACopyTellsThereIsNoConnection) {
  test::TempHome home;
  go_offline();
  auto profile = load_fabric_profile("1.21.11", "0.16.14");
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error(), "Keine Verbindung zu meta.fabricmc.net (Internet prüfen)");
}

TEST(FabricProfile, APlusStaysLiteralInTheAddressAndTheCacheName) {
  test::TempHome home;
  FakeServer server;
  std::string seen_path;
  server.get("https://meta.fabricmc.net/v2/versions/loader/1.21.11/*", [&](const test::FakeRequest& r) {
    seen_path = r.path;
    return FakeReply::json(Json{{"id", "x"}});
  });
  auto profile = load_fabric_profile("1.21.11", "0.16.14+build.1");
  ASSERT_TRUE(profile.has_value()) << profile.error();
  EXPECT_EQ(seen_path, "/v2/versions/loader/1.21.11/0.16.14+build.1/profile/json");
  EXPECT_TRUE(fs::exists(profile_cache("0.16.14+build.1")));
}

TEST(FabricProfile, BadNamesAreRefusedBeforeAnyFileOrNetworkAccess) {
  test::TempHome home;
  FakeServer server;
  server.get("https://meta.fabricmc.net/*", FakeReply::json(Json::object()));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.21.11", "0.16/14"}, {"1.21.11", "0..16"}, {"1.21.11", ""}, {"../1.21", "0.16.14"}, {"1.21_1", "0.16.14"},
  };
  for (const auto& [mc, loader] : cases) {
    auto profile = load_fabric_profile(mc, loader);
    ASSERT_FALSE(profile.has_value()) << mc << " " << loader;
    EXPECT_EQ(profile.error(), "Ungültige Fabric-Loader-Version");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(core::cache_dir()));
}

}  // namespace
}  // namespace kav::install
