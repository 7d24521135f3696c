#include "content/content_store.h"

#include <gtest/gtest.h>

#include <system_error>
#include <vector>

#include "core/paths.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

const std::string kEntry =
    R"({"project_id": "AANobbMI", "version_id": "v1", "title": "Sodium", "icon": "https://cdn/i.png", "version": "0.6.0", "dependency": true})";

TEST(ContentStore, ReadingIsAllOrNothing) {
  test::TempHome home;
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    std::size_t files;
    std::size_t unknown;
  } cases[] = {
      {"no file", std::nullopt, 0, 0},
      {"empty object", "{}", 0, 0},
      {"good", R"({"files": {"mod/sodium.jar": )" + kEntry + R"(}, "unknown": ["mod/a.jar", "mod/a.jar"], "x": 1})", 1, 1},
      {"a key twice in files keeps the later", R"({"files": {"mod/a.jar": )" + kEntry + R"(, "mod/a.jar": )" + kEntry + "}}", 1, 0},
      {"entry without version", R"({"files": {"mod/a.jar": {"project_id": "P", "version_id": "v", "title": "t"}}, "unknown": ["k"]})", 0, 0},
      {"member twice in an entry", R"({"files": {"mod/a.jar": {"project_id": "P", "project_id": "Q", "version_id": "v", "title": "t", "version": "1"}}})", 0, 0},
      {"files twice", R"({"files": {}, "files": {}, "unknown": ["k"]})", 0, 0},
      {"dependency null", R"({"files": {"mod/a.jar": {"project_id": "P", "version_id": "v", "title": "t", "version": "1", "dependency": null}}})", 0, 0},
      {"text after the value", "{} x", 0, 0},
      {"unknown not a list", R"({"unknown": "mod/a.jar"})", 0, 0},
  };
  for (const auto& c : cases) {
    fs::remove(content_store_path("1.21.4"));
    if (c.text) test::write_text(content_store_path("1.21.4"), *c.text);
    const Store store = read_content_store("1.21.4");
    EXPECT_EQ(store.files.size(), c.files) << c.name;
    EXPECT_EQ(store.unknown.size(), c.unknown) << c.name;
  }
  test::write_text(content_store_path("1.21.4"),
                   R"({"files": {"mod/x.jar": {"project_id": "P", "version_id": "v", "title": "", "icon": null, "version": "1"}}})");
  const Store read = read_content_store("1.21.4");
  const Entry& entry = read.files.at("mod/x.jar");
  EXPECT_FALSE(entry.icon);
  EXPECT_FALSE(entry.dependency);
}

TEST(ContentStore, KeysShareTheEnabledAndDisabledName) {
  struct Case {
    ContentKind kind;
    std::string file, key;
  } cases[] = {
      {ContentKind::Mod, "x.jar", "mod/x.jar"},
      {ContentKind::Mod, "x.jar.disabled", "mod/x.jar"},
      {ContentKind::Mod, "x.jar.disabled.disabled", "mod/x.jar"},
      {ContentKind::Mod, "X.jar", "mod/X.jar"},
      {ContentKind::Shader, "a.zip", "shader/a.zip"},
      {ContentKind::ResourcePack, "pack", "resourcepack/pack"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_store_key(c.kind, c.file), c.key) << c.file;
  EXPECT_EQ(file_name_of_key(ContentKind::Mod, "mod/x.jar"), "x.jar");
  EXPECT_EQ(file_name_of_key(ContentKind::Mod, "modx.jar"), std::nullopt);
  EXPECT_EQ(file_name_of_key(ContentKind::Shader, "mod/x.jar"), std::nullopt);
}

TEST(ContentStore, WritesPrettyThroughATemporaryFileAndNeverCreatesTheInstance) {
  test::TempHome home;
  write_content_store("1.21.4", Store{});
  EXPECT_FALSE(fs::exists(core::instance_dir("1.21.4")));

  fs::create_directories(core::instance_dir("1.21.4"));
  write_content_store("1.21.4", Store{});
  EXPECT_EQ(test::read_text(content_store_path("1.21.4")), "{\n  \"files\": {},\n  \"unknown\": []\n}");

  Store store;
  store.files["mod/ä.jar"] = Entry{"P", "v", "Tïtle \"q\"", std::nullopt, "1.0", true};
  store.unknown = {"mod/b.jar"};
  write_content_store("1.21.4", store);
  EXPECT_EQ(test::read_text(content_store_path("1.21.4")),
            "{\n  \"files\": {\n    \"mod/ä.jar\": {\n      \"project_id\": \"P\",\n      \"version_id\": \"v\",\n"
            "      \"title\": \"Tïtle \\\"q\\\"\",\n      \"icon\": null,\n      \"version\": \"1.0\",\n"
            "      \"dependency\": true\n    }\n  },\n  \"unknown\": [\n    \"mod/b.jar\"\n  ]\n}");
  EXPECT_EQ(test::names_beside(content_store_path("1.21.4")), std::vector<std::string>{});
  const Store back = read_content_store("1.21.4");
  EXPECT_EQ(back.files.at("mod/ä.jar").title, "Tïtle \"q\"");
  EXPECT_TRUE(back.unknown.contains("mod/b.jar"));
}

// What a broken store still holds stays for the user: a damaged store is copied aside before the
// first write over it, and a store that cannot be read is not written over at all.
TEST(ContentStore, ADamagedStoreIsKeptAsideBeforeItIsWrittenOver) {
  test::TempHome home;
  std::uint64_t now = 1000;
  platform::ScopedClock clock([&] { return now++; });
  const fs::path path = content_store_path("1.21.4");
  const std::string damaged = R"({"files": {"mod/sodium.jar": )" + kEntry;  // cut short
  test::write_text(path, damaged);
  Store store;
  store.unknown = {"mod/b.jar"};
  write_content_store("1.21.4", store);
  write_content_store("1.21.4", store);
  EXPECT_EQ(read_content_store("1.21.4").unknown, store.unknown);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(core::instance_dir("1.21.4")))
    if (kav::platform::path_text(entry.path().filename()).starts_with(".kavelnor-modrinth.json.damaged-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename(), ".kavelnor-modrinth.json.damaged-1000");
  EXPECT_EQ(test::read_text(aside[0]), damaged);

  const std::string written = test::read_text(path);
  platform::set_read_failure_for_tests(path, std::make_error_code(std::errc::io_error));
  write_content_store("1.21.4", Store{});
  platform::set_read_failure_for_tests(path, {});
  EXPECT_EQ(test::read_text(path), written);
}

}  // namespace
}  // namespace kav::content
