#include "install/direct/install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "testkit.h"

namespace kav::install {
namespace {

using kav::platform::linux_target;
using kav::platform::windows_target;
namespace fs = std::filesystem;

VersionJson doc(const std::string& libraries) {
  auto read = read_version_json(R"({"id": "x", "libraries": )" + libraries + "}");
  EXPECT_TRUE(read) << read.error();
  return read ? *read : VersionJson{};
}

std::vector<std::string> urls(const LibraryPlan& plan) {
  std::vector<std::string> out;
  for (const auto& job : plan.jobs) out.push_back(job.url);
  return out;
}

const fs::path libs = "/meta/libraries";

TEST(LibraryIdentity, LeavesTheVersionOut) {
  struct Case {
    const char* name;
    const char* identity;
  };
  const Case cases[] = {
      {"org.sample:parser:9.7", "org.sample:parser"},
      {"org.sample:render:3.3.3:natives-windows", "org.sample:render:natives-windows"},
      {"a:b:c:d:e", "a:b:d"},
      {"a:b", "a:b"},
      {"a::", "a:"},
      {"a:b:c@zip", "a:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_identity(c.name), c.identity) << c.name;
}

TEST(LibrarySelection, FabricWinsOnIdentityAndEveryJarHasOneJob) {
  auto fabric = doc(R"([{"name": "org.sample:parser:9.7", "url": "https://maven.fabricmc.net/"}])");
  auto vanilla = doc(R"([
    {"name": "org.sample:parser:9.6", "downloads": {"artifact": {"url": "https://libraries.minecraft.net/p96.jar", "path": "org/sample/parser/9.6/parser-9.6.jar"}}},
    {"name": "org.sample:render:3.3.3", "downloads": {"artifact": {"url": "https://libraries.minecraft.net/r.jar", "sha1": "AB", "size": 4}}},
    {"name": "org.sample:render:3.3.3:natives-windows", "downloads": {"artifact": {"url": "https://libraries.minecraft.net/rn.jar", "path": "org/sample/render/3.3.3/render-3.3.3-natives-windows.jar"}}}
  ])");
  auto plan = select_libraries(windows_target(), fabric, vanilla, libs);
  ASSERT_EQ(plan.classpath.size(), 3u);
  EXPECT_EQ(plan.classpath[0], libs / "org/sample/parser/9.7/parser-9.7.jar");
  EXPECT_EQ(plan.classpath[1], libs / "org/sample/render/3.3.3/render-3.3.3.jar");
  EXPECT_EQ(plan.classpath[2], libs / "org/sample/render/3.3.3/render-3.3.3-natives-windows.jar");
  EXPECT_EQ(urls(plan), (std::vector<std::string>{"https://maven.fabricmc.net/org/sample/parser/9.7/parser-9.7.jar",
                                                  "https://libraries.minecraft.net/r.jar",
                                                  "https://libraries.minecraft.net/rn.jar"}));
  ASSERT_EQ(plan.jobs.size(), 3u);
  EXPECT_EQ(plan.jobs[1].path, plan.classpath[1]);
  EXPECT_EQ(plan.jobs[1].size, 4u);
  ASSERT_TRUE(plan.jobs[1].hash);
  EXPECT_EQ(plan.jobs[1].hash->hex, "AB");
  EXPECT_EQ(plan.jobs[1].hash->algorithm, kav::core::ExpectedHash::Algorithm::Sha1);
  EXPECT_FALSE(plan.jobs[0].hash);
}

TEST(LibrarySelection, ADisallowedLibraryTakesNoIdentity) {
  auto vanilla = doc(R"([
    {"name": "org.sample:glue:1.0", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "org.sample:glue:1.1", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    {"name": "org.sample:glue:1.2"}
  ])");
  auto on_windows = select_libraries(windows_target(), VersionJson{}, vanilla, libs);
  ASSERT_EQ(on_windows.classpath.size(), 1u);
  EXPECT_EQ(on_windows.classpath[0], libs / "org/sample/glue/1.1/glue-1.1.jar");
  auto on_linux = select_libraries(linux_target(), VersionJson{}, vanilla, libs);
  ASSERT_EQ(on_linux.classpath.size(), 1u);
  EXPECT_EQ(on_linux.classpath[0], libs / "org/sample/glue/1.2/glue-1.2.jar");
}

TEST(LibrarySelection, RepositoryAddresses) {
  auto vanilla = doc(R"([
    {"name": "a.b:plain:1", "url": "https://maven.example.org/repo"},
    {"name": "a.b:slash:1", "url": "https://maven.example.org/repo/", "sha1": "cc", "size": 9},
    {"name": "a.b:none:1@zip"},
    {"name": "a.b:nopath:2", "downloads": {"artifact": {"url": "https://x.example/n.jar"}}},
    {"name": "a.b:nodl:3", "downloads": {}, "url": "https://m.example"}
  ])");
  auto plan = select_libraries(windows_target(), VersionJson{}, vanilla, libs);
  EXPECT_EQ(urls(plan), (std::vector<std::string>{
                            "https://maven.example.org/repo/a/b/plain/1/plain-1.jar",
                            "https://maven.example.org/repo/a/b/slash/1/slash-1.jar",
                            "https://libraries.minecraft.net/a/b/none/1/none-1.zip",
                            "https://x.example/n.jar",
                            "https://m.example/a/b/nodl/3/nodl-3.jar",
                        }));
  EXPECT_EQ(plan.classpath[3], libs / "a/b/nopath/2/nopath-2.jar");
  EXPECT_EQ(plan.jobs[1].size, 9u);
  EXPECT_EQ(plan.jobs[1].hash->hex, "cc");
}

TEST(LibrarySelection, RefusedPathsSkipTheLibraryButKeepItsIdentity) {
  auto vanilla = doc(R"([
    {"name": "a:evil:1", "downloads": {"artifact": {"url": "https://x/e.jar", "path": "../../../outside.jar"}}},
    {"name": "a:evil:2"},
    {"name": "a:b"},
    {"name": ":empty:1"},
    {"name": "c:dev:1", "downloads": {"artifact": {"url": "https://x/c.jar", "path": "c/CON/aux.jar"}}},
    {"name": "z:ok:1"}
  ])");
  auto on_windows = select_libraries(windows_target(), VersionJson{}, vanilla, libs);
  ASSERT_EQ(on_windows.classpath.size(), 1u);
  EXPECT_EQ(on_windows.classpath[0], libs / "z/ok/1/ok-1.jar");
  auto on_linux = select_libraries(linux_target(), VersionJson{}, vanilla, libs);
  ASSERT_EQ(on_linux.classpath.size(), 2u);
  EXPECT_EQ(on_linux.classpath[0], libs / "c/CON/aux.jar");
}

TEST(LibrarySelection, TwoIdentitiesNamingOneJarGiveOneJob) {
  auto vanilla = doc(R"([
    {"name": "a:one:1", "downloads": {"artifact": {"url": "https://x/1.jar", "path": "shared/lib.jar"}}},
    {"name": "a:two:1", "downloads": {"artifact": {"url": "https://x/2.jar", "path": "shared\\lib.jar"}}}
  ])");
  auto plan = select_libraries(windows_target(), VersionJson{}, vanilla, libs);
  EXPECT_EQ(plan.classpath.size(), 1u);
  EXPECT_EQ(urls(plan), std::vector<std::string>{"https://x/1.jar"});
}

TEST(AssetJobs, OneJobPerContentStoredByLowerCaseHash) {
  kav::test::TempHome home;
  auto index = read_asset_index(R"({"objects": {
    "a": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510a", "size": 5},
    "b": {"hash": "BDF48EF6B5D0D23BBB02E17D04865216179F510A", "size": 5},
    "c": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510a", "size": 5},
    "short": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510", "size": 1},
    "beyond-f": {"hash": "gdf48ef6b5d0d23bbb02e17d04865216179f510a", "size": 1},
    "long": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510aa", "size": 1},
    "other": {"hash": "00000000000000000000000000000000000000FF", "size": 7}
  }})");
  ASSERT_TRUE(index) << index.error();
  std::set<std::string> taken;
  auto jobs = asset_jobs(*index, taken);
  ASSERT_EQ(jobs.size(), 2u);
  std::map<std::string, kav::core::DownloadJob> by_url;
  for (auto& job : jobs) by_url.emplace(job.url, job);
  const auto objects = kav::core::assets_dir() / "objects";
  auto& first = by_url.at("https://resources.download.minecraft.net/bd/bdf48ef6b5d0d23bbb02e17d04865216179f510a");
  EXPECT_EQ(first.path, objects / "bd" / "bdf48ef6b5d0d23bbb02e17d04865216179f510a");
  EXPECT_EQ(first.size, 5u);
  EXPECT_EQ(first.hash->hex, "bdf48ef6b5d0d23bbb02e17d04865216179f510a");
  auto& second = by_url.at("https://resources.download.minecraft.net/00/00000000000000000000000000000000000000ff");
  EXPECT_EQ(second.path, objects / "00" / "00000000000000000000000000000000000000ff");
  EXPECT_EQ(taken.size(), 2u);
  // Hashes already taken are not fetched again.
  EXPECT_TRUE(asset_jobs(*index, taken).empty());
}

TEST(SafeId, LettersDigitsDashDotUnderscore) {
  EXPECT_TRUE(is_safe_id(""));
  EXPECT_TRUE(is_safe_id("1.21_pre-3"));
  EXPECT_TRUE(is_safe_id(".."));
  EXPECT_FALSE(is_safe_id("19 "));
  EXPECT_FALSE(is_safe_id("a/b"));
  EXPECT_FALSE(is_safe_id("a\\b"));
  EXPECT_FALSE(is_safe_id("\xC3\xA9"));
}

}  // namespace
}  // namespace kav::install
