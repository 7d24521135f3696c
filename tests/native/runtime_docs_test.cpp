#include "install/direct/runtime_docs.h"

#include <gtest/gtest.h>

namespace kav::install {
namespace {

TEST(RuntimeList, ReadsPlatformsComponentsAndBuildsInOrder) {
  auto list = read_runtime_list(R"({
    "gamecore": {},
    "windows-x64": {
      "java-runtime-delta": [
        {"availability": {"group": 1}, "manifest": {"sha1": "aa", "size": 5, "url": "https://x/m1.json"}, "version": {"name": "21.0.7", "released": "x"}},
        {"manifest": {"url": "https://x/m2.json"}, "version": {"name": "21.0.6"}}],
      "jre-legacy": []
    },
    "windows-x64": {"java-runtime-delta": [{"manifest": {"url": "https://x/later.json"}, "version": {"name": "later"}}]}
  })");
  ASSERT_TRUE(list) << list.error();
  // A platform given twice keeps its later value.
  ASSERT_EQ(list->at("windows-x64").size(), 1u);
  EXPECT_EQ(list->at("windows-x64").at("java-runtime-delta").at(0).version.name, "later");
  EXPECT_TRUE(list->at("gamecore").empty());
}

TEST(RuntimeList, ReadsDigestOfTheManifestWhenGiven) {
  auto list = read_runtime_list(
      R"({"linux": {"c": [{"manifest": {"sha1": "aa", "size": 5, "url": "u"}, "version": {"name": "1"}}], "d": []}})");
  ASSERT_TRUE(list) << list.error();
  const auto& entry = list->at("linux").at("c").at(0);
  EXPECT_EQ(entry.manifest.sha1, "aa");
  EXPECT_EQ(entry.manifest.size, 5u);
  EXPECT_TRUE(list->at("linux").at("d").empty());
}

// A document for a reader, and a part of the error it must give.
struct MalformedDoc {
  const char* what;
  const char* text;
  const char* error;  // empty: reads
};

TEST(RuntimeList, MalformedPartsFailTheWholeList) {
  const MalformedDoc cases[] = {
      {"top level an array", R"([])", "expected a map"},
      {"component not a list", R"({"p": {"c": {}}})", "expected a sequence"},
      {"manifest without url", R"({"p": {"c": [{"manifest": {}, "version": {"name": "1"}}]}})", "missing field `url`"},
      {"build without version on another platform",
       R"({"p": {"c": [{"manifest": {"url": "u"}, "version": {"name": "1"}}]}, "q": {"c": [{"manifest": {"url": "u"}}]}})",
       "missing field `version`"},
      {"manifest digest of the wrong type", R"({"p": {"c": [{"manifest": {"url": "u", "sha1": 1}, "version": {"name": "1"}}]}})",
       "expected a string"},
  };
  for (const auto& c : cases) {
    auto list = read_runtime_list(c.text);
    ASSERT_FALSE(list) << c.what;
    EXPECT_NE(list.error().find(c.error), std::string::npos) << c.what << ": " << list.error();
  }
}

TEST(RuntimeManifest, ReadsFilesFoldersAndOtherEntries) {
  auto manifest = read_runtime_manifest(R"({"files": {
    "bin": {"type": "directory"},
    "bin/javaw.exe": {"type": "file", "executable": true,
                      "downloads": {"lzma": {"url": "l"}, "raw": {"sha1": "0a", "size": 12, "url": "https://x/javaw"}}},
    "legal/LICENSE": {"type": "link", "target": "../LICENSE"},
    "odd": {"type": "file", "downloads": null},
    "bin/javaw.exe": {"type": "file", "downloads": {"raw": {"sha1": "0b", "size": 13, "url": "https://x/javaw2"}}}
  }})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files.size(), 4u);
  EXPECT_FALSE(manifest->files.at("bin").downloads);
  // The same path twice keeps the later entry.
  const auto& javaw = manifest->files.at("bin/javaw.exe");
  EXPECT_EQ(javaw.downloads->raw.url, "https://x/javaw2");
  EXPECT_EQ(javaw.downloads->raw.size, 13u);
  EXPECT_FALSE(javaw.executable);
  EXPECT_EQ(manifest->files.at("legal/LICENSE").type, "link");
  EXPECT_EQ(manifest->files.at("legal/LICENSE").target, "../LICENSE");
  EXPECT_FALSE(manifest->files.at("odd").downloads);
}

TEST(RuntimeManifest, MalformedFilesFailTheWholeManifest) {
  const MalformedDoc cases[] = {
      {"downloads without raw", R"({"files": {"a": {"type": "file", "downloads": {"lzma": {}}}}})", "missing field `raw`"},
      {"raw without size", R"({"files": {"a": {"type": "file", "downloads": {"raw": {"sha1": "a", "url": "u"}}}}})",
       "missing field `size`"},
      {"size a string", R"({"files": {"a": {"type": "file", "downloads": {"raw": {"sha1": "a", "url": "u", "size": "1"}}}}})",
       "expected u64"},
      {"entry without type", R"({"files": {"a": {}}})", "missing field `type`"},
      {"files absent", R"({})", "missing field `files`"},
  };
  for (const auto& c : cases) {
    auto manifest = read_runtime_manifest(c.text);
    ASSERT_FALSE(manifest) << c.what;
    EXPECT_NE(manifest.error().find(c.error), std::string::npos) << c.what << ": " << manifest.error();
  }
}

}  // namespace
}  // namespace kav::install
