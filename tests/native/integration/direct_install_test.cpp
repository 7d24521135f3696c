#include "install/direct/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "fakes/fake_server.h"
#include "fakes/mojang_world.h"
#include "install/direct/java.h"
#include "install/fabric.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using install::install_direct;
using install::LaunchPlan;
using platform::linux_target;
using platform::windows_target;
using test::FakeReply;
using test::FakeServer;
using test::MojangWorld;

struct Stage {
  std::string stage;
  std::uint64_t done;
  std::uint64_t total;
  bool operator==(const Stage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stage& s) {
  return out << s.stage << " " << s.done << "/" << s.total;
}

class DirectInstall : public ::testing::Test {
 protected:
  std::expected<LaunchPlan, std::string> run(const platform::TargetPlatform& target = windows_target(),
                                             bool verify = false) {
    install::ProgressReporter progress(events, world.options.mc);
    return install_direct(target, progress, world.options.mc, world.options.loader, settings, verify);
  }

  std::vector<Stage> stages(std::size_t from = 0) const {
    std::vector<Stage> out;
    auto all = events.events();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& [name, payload] = all[i];
      EXPECT_EQ(name, "install-progress");
      EXPECT_EQ(payload["mc"], world.options.mc);
      out.push_back({payload["stage"], payload["done"], payload["total"]});
    }
    return out;
  }

  // The first and the last report of each stage, in order.
  std::vector<Stage> stage_ends(std::size_t from = 0) const {
    std::vector<Stage> out;
    auto all = stages(from);
    for (std::size_t i = 0; i < all.size(); ++i) {
      bool first = i == 0 || all[i - 1].stage != all[i].stage;
      bool last = i + 1 == all.size() || all[i + 1].stage != all[i].stage;
      if (first || last) out.push_back(all[i]);
    }
    return out;
  }

  std::size_t count(const std::string& url) const { return server.count(url); }

  test::TempHome home;
  FakeServer server{MojangWorld::hosts()};
  MojangWorld world;
  core::Settings settings;
  test::RecordingEventSink events;
};

TEST_F(DirectInstall, FetchesAWholeVersionAndPlansItsStart) {
  world.serve(server);
  auto plan = run();
  ASSERT_TRUE(plan) << plan.error();

  const fs::path libs = core::libraries_dir();
  const fs::path client = core::versions_dir() / "1.21.4" / "1.21.4.jar";
  EXPECT_EQ(plan->java_exe, core::meta_dir() / "runtime" / "java-runtime-delta" / "bin" / "javaw.exe");
  EXPECT_EQ(plan->classpath, (std::vector<fs::path>{
                                 libs / "org/sample/parser/9.7/parser-9.7.jar",
                                 libs / "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                                 libs / "org/sample/windows-only/1.0/windows-only-1.0.jar",
                                 libs / "org/sample/not-osx/1.0/not-osx-1.0.jar",
                                 libs / "com/example/gen/lib0/1.0/lib0-1.0.jar",
                                 libs / "com/example/gen/lib1/1.1/lib1-1.1.jar",
                                 libs / "com/example/gen/lib2/1.2/lib2-1.2.jar",
                                 client,
                             }));
  EXPECT_EQ(plan->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(plan->version_id, "fabric-loader-0.16.9-1.21.4");
  EXPECT_EQ(plan->asset_index_id, "19");
  ASSERT_EQ(plan->jvm_arguments.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<install::Ruled>(plan->jvm_arguments[0]));
  EXPECT_EQ(std::get<install::Plain>(plan->jvm_arguments[3]).text, "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(plan->game_arguments.size(), 3u);

  // Every file is in place with the content the servers published.
  auto published = world.publish();
  for (const fs::path& jar : plan->classpath) EXPECT_TRUE(fs::is_regular_file(jar)) << jar;
  EXPECT_EQ(test::read_text(client), published.at(world.client_url()));
  EXPECT_EQ(test::read_text(core::versions_dir() / "1.21.4.json"), published.at(world.version_url()));
  EXPECT_EQ(test::read_text(core::versions_dir() / "version_manifest_v2.json"),
            published.at(MojangWorld::manifest_url()));
  EXPECT_EQ(test::read_text(core::assets_dir() / "indexes" / "19.json"), published.at(world.asset_index_url()));
  std::size_t objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(core::assets_dir() / "objects")) {
    if (!entry.is_regular_file()) continue;
    ++objects;
    std::string hash = kav::platform::path_text(entry.path().filename());
    EXPECT_EQ(test::sha1_hex(test::read_text(entry.path())), hash);
    EXPECT_EQ(kav::platform::path_text(entry.path().parent_path().filename()), hash.substr(0, 2));
  }
  EXPECT_EQ(objects, 6u);
  // The content with two names was fetched once.
  for (const auto& [url, body] : published) {
    if (url.starts_with("https://resources.download.minecraft.net/")) {
      EXPECT_EQ(count(url), 1u) << url;
    }
  }

  auto ends = stage_ends();
  ASSERT_EQ(ends.size(), 8u);
  EXPECT_EQ(ends[0], (Stage{"Minecraft prüfen", 0, 1}));
  EXPECT_EQ(ends[1], (Stage{"Java", 1, 5}));
  EXPECT_EQ(ends[2], (Stage{"Java", 5, 5}));
  EXPECT_EQ(ends[3], (Stage{"Minecraft", 1, 1}));
  EXPECT_EQ(ends[4], (Stage{"Bibliotheken", 1, 7}));
  EXPECT_EQ(ends[5], (Stage{"Bibliotheken", 7, 7}));
  EXPECT_EQ(ends[6], (Stage{"Assets", 1, 6}));
  EXPECT_EQ(ends[7], (Stage{"Assets", 6, 6}));
}

TEST_F(DirectInstall, ALaterStartFindsEverythingOnDiskAndAsksOnlyForTheRuntimeList) {
  world.serve(server);
  ASSERT_TRUE(run());
  fs::remove(core::versions_dir() / "version_manifest_v2.json");
  std::size_t before = server.request_count();
  std::size_t seen = events.events().size();

  auto again = run();
  ASSERT_TRUE(again) << again.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().url(), std::string(install::runtime_list_url));
  EXPECT_EQ(count(MojangWorld::manifest_url()), 1u);
  // No "Java" stage without a runtime download; the other lists still report.
  auto ends = stage_ends(seen);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.front(), (Stage{"Minecraft prüfen", 0, 1}));
  for (const auto& s : ends) EXPECT_NE(s.stage, "Java");
}

TEST_F(DirectInstall, ABrokenVersionCopyOnDiskIsReplacedByTheFetchedDocument) {
  world.serve(server);
  test::write_text(core::versions_dir() / "1.21.4.json", R"({"id": "1.21.4", "libraries": null})");
  ASSERT_TRUE(run());
  EXPECT_EQ(count(world.version_url()), 1u);
  EXPECT_EQ(test::read_text(core::versions_dir() / "1.21.4.json"), world.publish().at(world.version_url()));
}

TEST_F(DirectInstall, ASavedProfileThatIsNoVersionDocumentIsFetchedAgainOnce) {
  world.serve(server);
  const fs::path copy = install::fabric_cache_dir() / "fabric-loader-0.16.9-1.21.4.json";
  test::write_text(copy, "{}");  // valid JSON, but no version document

  auto plan = run();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->version_id, "fabric-loader-0.16.9-1.21.4");
  EXPECT_EQ(count(world.profile_url()), 1u);
  EXPECT_EQ(test::read_text(copy), world.publish().at(world.profile_url()));

  // The good copy now serves on its own.
  ASSERT_TRUE(run());
  EXPECT_EQ(count(world.profile_url()), 1u);
}

TEST_F(DirectInstall, AVersionMissingFromTheManifestEndsBeforeTheFabricProfile) {
  world.manifest["versions"][0]["id"] = "1.21.3";
  world.serve(server);
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Minecraft 1.21.4 nicht bei Mojang gefunden");
  EXPECT_EQ(count(world.profile_url()), 0u);
}

TEST_F(DirectInstall, AVersionDocumentThatDoesNotMatchItsManifestDigestIsRefused) {
  world.serve(server);
  server.get(world.version_url(), FakeReply::json_text(world.publish().at(world.version_url()) + " "));
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Download unvollständig: 1.21.4.json");
  EXPECT_FALSE(fs::exists(core::versions_dir() / "1.21.4.json"));

  auto text = world.publish().at(world.version_url());
  text[text.find("release")] = 'R';  // same length, other bytes
  server.get(world.version_url(), FakeReply::json_text(text));
  plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Prüfsumme falsch: 1.21.4.json");
  EXPECT_FALSE(fs::exists(core::versions_dir() / "1.21.4.json"));
}

TEST_F(DirectInstall, AManifestWithoutDigestsTakesTheDocumentAsFetched) {
  world.digests_in_references = false;
  world.serve(server);
  ASSERT_TRUE(run());
}

TEST_F(DirectInstall, DocumentFaultsEndWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(MojangWorld&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no client download", [](MojangWorld& w) { w.version.erase("downloads"); }, "Versionsdatei ohne Client-Download"},
      {"no asset index", [](MojangWorld& w) { w.version.erase("assetIndex"); }, "Versionsdatei ohne Assets"},
      {"asset index id with a space", [](MojangWorld& w) { w.version["assetIndex"]["id"] = "1 9"; },
       "Ungültige Asset-Liste"},
      {"profile not a version document", [](MojangWorld& w) { w.profile["libraries"] = nullptr; },
       "Fabric-Profil unlesbar: invalid type: null, expected a sequence"},
      {"asset index broken",
       [](MojangWorld& w) { w.asset_index["objects"]["x"] = {{"hash", "ab"}, {"size", -1}}; },
       "Asset-Liste kaputt: invalid value: integer `-1`, expected u64 at line"},
  };
  for (const auto& c : cases) {
    test::TempHome fresh;
    MojangWorld changed;
    c.change(changed);
    FakeServer own{MojangWorld::hosts()};
    changed.serve(own);
    install::ProgressReporter progress(events, changed.options.mc);
    auto plan = install_direct(windows_target(), progress, changed.options.mc, changed.options.loader, settings, false);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_TRUE(plan.error().starts_with(c.error)) << c.what << ": " << plan.error();
  }
}

TEST_F(DirectInstall, AnEmptyAssetIndexIdPassesTheCheck) {
  world.version["assetIndex"]["id"] = "";
  world.serve(server);
  auto plan = run();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->asset_index_id, "");
  EXPECT_TRUE(fs::exists(core::assets_dir() / "indexes" / ".json"));
}

TEST_F(DirectInstall, WithoutAnyMainClassEveryDownloadStillHappens) {
  world.version.erase("mainClass");
  world.profile.erase("mainClass");
  world.serve(server);
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Keine Startklasse");
  EXPECT_TRUE(fs::exists(core::versions_dir() / "1.21.4" / "1.21.4.jar"));
  EXPECT_EQ(stage_ends().back().stage, "Assets");
}

TEST_F(DirectInstall, AProfileWithoutMainClassTakesTheVersions) {
  world.profile.erase("mainClass");
  world.serve(server);
  auto plan = run();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->main_class, "net.minecraft.client.main.Main");
}

TEST_F(DirectInstall, AFailedLibraryDownloadEndsTheCallWithItsMessage) {
  world.serve(server);
  server.get("https://libraries.minecraft.net/com/example/gen/lib1/1.1/lib1-1.1.jar", FakeReply::status_only(404));
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "libraries.minecraft.net antwortet mit 404 Not Found für lib1-1.1.jar");
  // The other libraries are kept for the next start.
  EXPECT_TRUE(fs::exists(core::libraries_dir() / "com/example/gen/lib2/1.2/lib2-1.2.jar"));
}

TEST_F(DirectInstall, LinuxBuildInstallsARuntimeThatCanStartHere) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  world.serve(server);
  auto plan = run(linux_target());
  ASSERT_TRUE(plan) << plan.error();
  const fs::path runtime = core::meta_dir() / "runtime" / "java-runtime-delta";
  EXPECT_EQ(plan->java_exe, runtime / "bin" / "java");
  auto perms = fs::status(plan->java_exe).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(runtime / "lib" / "LICENSE").permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(fs::is_symlink(runtime / "legal" / "LICENSE"));
  EXPECT_EQ(fs::read_symlink(runtime / "legal" / "LICENSE"), "../lib/LICENSE");
  EXPECT_EQ(test::read_text(runtime / "legal" / "LICENSE"), test::read_text(runtime / "lib" / "LICENSE"));
  // The Windows-only library is not on a Linux class path.
  for (const auto& jar : plan->classpath) EXPECT_EQ(kav::platform::path_text(jar).find("windows-only"), std::string::npos);
}

}  // namespace
}  // namespace kav
