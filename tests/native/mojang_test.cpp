#include "install/direct/mojang.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kav::install {
namespace {

// A version document with one of everything; `%s` stands for extra members of the top object.
std::string version_doc(const std::string& extra = "") {
  return R"({
  "id": "1.21.4",
  "mainClass": "net.minecraft.client.main.Main",
  "arguments": {
    "game": ["--username", "${auth_player_name}",
             {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
              "value": ["--width", "${resolution_width}"]}],
    "jvm": [{"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-XX:HeapDumpPath=x"}, "-cp"]
  },
  "assetIndex": {"id": "19", "url": "https://piston-meta.mojang.com/i/19.json", "sha1": "ab", "size": 10, "totalSize": 5},
  "downloads": {"client": {"url": "https://piston-data.mojang.com/c.jar", "sha1": "cd", "size": 7},
                "server": {"url": "https://x/s.jar"}},
  "libraries": [
    {"name": "org.sample:parser:9.6",
     "downloads": {"artifact": {"path": "org/sample/parser/9.6/parser-9.6.jar", "url": "https://libraries.minecraft.net/p.jar",
                                "sha1": "ef", "size": 3}}},
    {"name": "org.sample:render:3.3.3:natives-windows", "rules": [{"action": "allow", "os": {"name": "windows", "arch": "x86_64", "version": "^10"}}]}
  ],
  "javaVersion": {"component": "java-runtime-delta", "majorVersion": 21},
  "type": "release")" +
         extra + "\n}";
}

TEST(MojangVersionDocument, ReadsEveryRecordItLists) {
  auto doc = read_version_json(version_doc());
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->id, "1.21.4");
  EXPECT_EQ(doc->mainClass, "net.minecraft.client.main.Main");
  ASSERT_TRUE(doc->arguments);
  ASSERT_EQ(doc->arguments->game.size(), 3u);
  EXPECT_EQ(std::get<Plain>(doc->arguments->game[1]).text, "${auth_player_name}");
  const auto& ruled = std::get<Ruled>(doc->arguments->game[2]);
  EXPECT_EQ(std::get<std::vector<std::string>>(ruled.value), (std::vector<std::string>{"--width", "${resolution_width}"}));
  EXPECT_EQ(ruled.rules[0].features->at("has_custom_resolution"), true);
  const auto& one = std::get<Ruled>(doc->arguments->jvm[0]);
  EXPECT_EQ(std::get<std::string>(one.value), "-XX:HeapDumpPath=x");
  EXPECT_EQ(one.rules[0].os->name, "windows");
  EXPECT_FALSE(one.rules[0].os->arch);
  EXPECT_EQ(doc->assetIndex->id, "19");
  EXPECT_EQ(doc->assetIndex->size, 10u);
  EXPECT_EQ(doc->downloads->client.url, "https://piston-data.mojang.com/c.jar");
  EXPECT_FALSE(doc->downloads->client.path);
  ASSERT_EQ(doc->libraries.size(), 2u);
  EXPECT_EQ(doc->libraries[0].downloads->artifact->path, "org/sample/parser/9.6/parser-9.6.jar");
  EXPECT_FALSE(doc->libraries[0].rules);
  EXPECT_EQ(doc->libraries[1].rules->at(0).os->arch, "x86_64");
  EXPECT_EQ(doc->javaVersion->component, "java-runtime-delta");
}

struct ReadCase {
  const char* what;
  std::string text;
  std::string error;  // empty: the document reads
};

TEST(MojangVersionDocument, StrictReadingRules) {
  const std::string arg_error = "data did not match any variant of untagged enum Arg";
  const ReadCase cases[] = {
      {"a listed key twice fails", R"({"id": "a", "id": "b"})", "duplicate field `id`"},
      {"an unlisted key twice is skipped", R"({"id": "a", "type": 1, "type": {"x": [1]}})", ""},
      {"a key in another case is skipped", R"({"ID": "a"})", "missing field `id`"},
      {"libraries absent", R"({"id": "a"})", ""},
      {"libraries null", R"({"id": "a", "libraries": null})", "invalid type: null, expected a sequence"},
      {"arguments null", R"({"id": "a", "arguments": null})", ""},
      {"arguments empty", R"({"id": "a", "arguments": {}})", ""},
      {"game null", R"({"id": "a", "arguments": {"game": null}})", "invalid type: null"},
      {"library size null is empty", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": null}]})", ""},
      {"library size -1", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": -1}]})", "expected u64"},
      {"library size 1.5", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": 1.5}]})", "expected u64"},
      {"library size 1e2", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": 1e2}]})", "expected u64"},
      {"library size 2^64", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": 18446744073709551616}]})",
       "expected u64"},
      {"library size 2^64-1", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": 18446744073709551615}]})", ""},
      {"library size as text", R"({"id": "a", "libraries": [{"name": "a:b:c", "size": "3"}]})", "expected u64"},
      {"library rule without action", R"({"id": "a", "libraries": [{"name": "a:b:c", "rules": [{}]}]})",
       "missing field `action`"},
      {"feature value a string",
       R"({"id": "a", "libraries": [{"name": "a:b:c", "rules": [{"action": "allow", "features": {"x": "yes"}}]}]})",
       "expected a boolean"},
      {"an object where text is expected", R"({"id": {"a": 1}})", "expected a string"},
      {"a text where a record is expected", R"({"id": "a", "downloads": "x"})", "expected struct VersionDownloads"},
      {"downloads without client", R"({"id": "a", "downloads": {}})", "missing field `client`"},
      {"argument a number", R"({"id": "a", "arguments": {"game": [5]}})", arg_error},
      {"argument an array", R"({"id": "a", "arguments": {"game": [["x"]]}})", arg_error},
      {"argument null", R"({"id": "a", "arguments": {"jvm": [null]}})", arg_error},
      {"argument without value", R"({"id": "a", "arguments": {"game": [{"rules": []}]}})", arg_error},
      {"argument whose rule lacks action",
       R"({"id": "a", "arguments": {"game": [{"rules": [{"os": {}}], "value": "x"}]}})", arg_error},
      {"argument value a number", R"({"id": "a", "arguments": {"game": [{"rules": [], "value": 3}]}})", arg_error},
      {"argument value a mixed array", R"({"id": "a", "arguments": {"game": [{"rules": [], "value": ["a", 1]}]}})",
       arg_error},
      {"argument with an empty value list", R"({"id": "a", "arguments": {"game": [{"rules": [], "value": []}]}})", ""},
      {"trailing text", R"({"id": "a"} x)", "at line 1"},
      {"trailing white space", "{\"id\": \"a\"}\n\t ", ""},
      {"a second document", R"({"id": "a"}{})", "at line 1"},
      {"not an object", R"(["a"])", "expected struct VersionJson"},
  };
  for (const auto& c : cases) {
    auto doc = read_version_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(doc) << c.what << ": " << doc.error();
    } else {
      ASSERT_FALSE(doc) << c.what;
      EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.what << ": " << doc.error();
      EXPECT_NE(doc.error().find(" at line "), std::string::npos) << c.what << ": " << doc.error();
    }
  }
}

TEST(MojangVersionDocument, ErrorsNameLineAndColumn) {
  auto doc = read_version_json("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "duplicate field `id` at line 3 column 6");
}

TEST(MojangVersionDocument, RepeatedFeatureKeepsTheLaterValue) {
  auto doc = read_version_json(
      R"({"id": "a", "libraries": [{"name": "a:b:c", "rules": [{"action": "allow", "features": {"f": true, "f": false}}]}]})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->libraries[0].rules->at(0).features->at("f"), false);
}

TEST(MojangVersionDocument, EmptyRuleListDiffersFromAbsentOne) {
  auto doc = read_version_json(R"({"id": "a", "libraries": [{"name": "a:b:c", "rules": []}, {"name": "d:e:f"}]})");
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->libraries[0].rules);
  EXPECT_TRUE(doc->libraries[0].rules->empty());
  EXPECT_FALSE(doc->libraries[1].rules);
}

TEST(FabricProfileValue, ReadsWithoutTheOptionalPartsAndKeepsTheLaterOfTwoKeys) {
  // A parsed value has already reduced a repeated key to its last occurrence.
  auto value = kav::Json::parse(
      R"({"id": "first", "id": "fabric-loader-0.16.9-1.21.4", "inheritsFrom": "1.21.4", "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
          "libraries": [{"name": "net.fabricmc:sponge-mixin:0.15.4", "url": "https://maven.fabricmc.net/"}]})");
  auto profile = version_json_from_value(value);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->id, "fabric-loader-0.16.9-1.21.4");
  EXPECT_FALSE(profile->assetIndex);
  EXPECT_FALSE(profile->downloads);
  EXPECT_FALSE(profile->javaVersion);
  EXPECT_EQ(profile->libraries.at(0).url, "https://maven.fabricmc.net/");
}

TEST(FabricProfileValue, ErrorsCarryNoPosition) {
  auto profile = version_json_from_value(kav::Json::parse(R"({"mainClass": "x"})"));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), "missing field `id`");
}

TEST(MojangManifest, OneBrokenEntryFailsTheWholeManifest) {
  auto manifest = read_manifest(
      R"({"latest": {}, "versions": [{"id": "1.21.4", "url": "https://x/1.json"}, {"id": "1.21.3"}]})");
  ASSERT_FALSE(manifest);
  EXPECT_NE(manifest.error().find("missing field `url`"), std::string::npos) << manifest.error();
}

TEST(MojangManifest, ReadsDigestAndSizeWhenGiven) {
  auto manifest = read_manifest(R"({"versions": [
      {"id": "1.21.4", "type": "release", "url": "https://x/1.json", "sha1": "0123", "size": 99},
      {"id": "1.21.3", "url": "https://x/2.json"}]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->versions[0].sha1, "0123");
  EXPECT_EQ(manifest->versions[0].size, 99u);
  EXPECT_FALSE(manifest->versions[1].sha1);
  EXPECT_FALSE(manifest->versions[1].size);
}

TEST(MojangManifest, FindsTheFirstEntryByExactId) {
  std::vector<ManifestEntry> versions{{"1.21", "https://a", {}, {}}, {"1.21.4", "https://b", {}, {}},
                                      {"1.21.4", "https://c", {}, {}}};
  EXPECT_EQ(find_manifest_entry(versions, "1.21.4")->url, "https://b");
  EXPECT_FALSE(find_manifest_entry(versions, "1.21.4 "));
  EXPECT_FALSE(find_manifest_entry(versions, "1.21.40"));
}

TEST(ArgumentMerge, KeepsEveryEntryUnfilteredVersionFirst) {
  auto vanilla = read_version_json(version_doc());
  auto fabric = read_version_json(R"({"id": "f", "arguments": {"jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]}})");
  auto bare = read_version_json(R"({"id": "b"})");
  ASSERT_TRUE(vanilla && fabric && bare);
  auto jvm = merge_jvm_args(*vanilla, *fabric);
  ASSERT_EQ(jvm.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Ruled>(jvm[0]));
  EXPECT_EQ(std::get<Plain>(jvm[1]).text, "-cp");
  EXPECT_EQ(std::get<Plain>(jvm[2]).text, "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(merge_game_args(*vanilla, *fabric).size(), 3u);
  EXPECT_TRUE(merge_game_args(*bare, *bare).empty());
  EXPECT_EQ(merge_jvm_args(*bare, *fabric).size(), 1u);
}

}  // namespace
}  // namespace kav::install
