#include "install/direct/java.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "fakes/fake_server.h"
#include "fakes/mojang_world.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using install::install_java;
using install::VersionJson;
using platform::linux_target;
using platform::windows_target;
using test::FakeReply;
using test::FakeServer;
using test::MojangWorld;

class JavaRuntime : public ::testing::Test {
 protected:
  std::expected<fs::path, std::string> run(const platform::TargetPlatform& target = windows_target(),
                                           bool verify = false) {
    install::ProgressReporter progress(events, "1.21.4");
    return install_java(target, settings, vanilla, progress, verify);
  }

  std::size_t java_reports() const {
    std::size_t n = 0;
    for (const auto& [name, payload] : events.events()) n += payload["stage"] == "Java";
    return n;
  }

  fs::path folder(const std::string& component = "java-runtime-delta") const {
    return core::meta_dir() / "runtime" / kav::platform::path_from_text(component);
  }
  std::string manifest_url(const std::string& platform = "windows-x64") const {
    return world.runtime_manifest_url(platform);
  }
  std::string file_url(const std::string& relative, const std::string& platform = "windows-x64") const {
    return "https://piston-data.mojang.com/v1/objects/runtime/" + platform + "/" + relative;
  }

  test::TempHome home;
  FakeServer server{MojangWorld::hosts()};
  MojangWorld world;
  core::Settings settings;
  VersionJson vanilla = [] {
    VersionJson v;
    v.id = "1.21.4";
    v.javaVersion = install::JavaVersion{"java-runtime-delta"};
    return v;
  }();
  test::RecordingEventSink events;
};

TEST_F(JavaRuntime, InstallsTheComponentAndWritesItsMarkerLast) {
  world.serve(server);
  auto java = run();
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, folder() / "bin" / "javaw.exe");
  EXPECT_EQ(test::read_text(*java), world.files.at(file_url("bin/javaw.exe")));
  EXPECT_TRUE(fs::is_directory(folder() / "legal"));
  EXPECT_EQ(test::read_text(folder() / ".kavelnor-version"), "21.0.7");
  EXPECT_EQ(test::read_text(core::meta_dir() / "runtime" / "all.json"),
            world.publish().at(std::string(install::runtime_list_url)));
  EXPECT_EQ(java_reports(), 5u);
}

TEST_F(JavaRuntime, AMarkerWithALineEndIsCurrent) {
  world.serve(server);
  ASSERT_TRUE(run());
  test::write_text(folder() / ".kavelnor-version", "21.0.7\r\n");
  fs::remove(folder() / "lib" / "module0");
  std::size_t reports = java_reports();

  auto java = run();
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(server.count(manifest_url()), 1u);
  EXPECT_FALSE(fs::exists(folder() / "lib" / "module0"));
  EXPECT_EQ(java_reports(), reports);
}

TEST_F(JavaRuntime, VerifyFetchesTheManifestAgainAndRepairsFiles) {
  world.serve(server);
  ASSERT_TRUE(run());
  std::string good = test::read_text(folder() / "lib" / "module1");
  std::string bad(good.size(), 'x');
  test::write_text(folder() / "lib" / "module1", bad);

  ASSERT_TRUE(run(windows_target(), false));
  EXPECT_EQ(test::read_text(folder() / "lib" / "module1"), bad);
  EXPECT_EQ(server.count(manifest_url()), 1u);

  ASSERT_TRUE(run(windows_target(), true));
  EXPECT_EQ(server.count(manifest_url()), 2u);
  EXPECT_EQ(test::read_text(folder() / "lib" / "module1"), good);
}

TEST_F(JavaRuntime, AFailedDownloadKeepsTheOldMarker) {
  world.serve(server);
  server.get(file_url("lib/module2"), FakeReply::status_only(404));
  auto java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "piston-data.mojang.com antwortet mit 404 Not Found für module2");
  EXPECT_FALSE(fs::exists(folder() / ".kavelnor-version"));

  test::write_text(folder() / ".kavelnor-version", "20.0.1");
  java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(test::read_text(folder() / ".kavelnor-version"), "20.0.1");

  // The next start fetches the manifest again and completes the runtime.
  world.serve(server);
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_text(folder() / ".kavelnor-version"), "21.0.7");
  EXPECT_EQ(server.count(manifest_url()), 3u);
}

TEST_F(JavaRuntime, BuildsMissingForTheTargetPlatform) {
  struct Case {
    const char* what;
    std::function<void(MojangWorld&)> change;
  };
  const Case cases[] = {
      {"platform missing", [](MojangWorld& w) { w.runtime_list.erase("windows-x64"); }},
      {"component missing", [](MojangWorld& w) { w.runtime_list["windows-x64"].erase("java-runtime-delta"); }},
      {"no build", [](MojangWorld& w) { w.runtime_list["windows-x64"]["java-runtime-delta"] = Json::array(); }},
  };
  for (const auto& c : cases) {
    test::TempHome fresh;
    MojangWorld changed;
    c.change(changed);
    FakeServer own{MojangWorld::hosts()};
    changed.serve(own);
    auto java = run();
    ASSERT_FALSE(java) << c.what;
    EXPECT_EQ(java.error(), "Java java-runtime-delta gibt es nicht für windows-x64") << c.what;
  }
  // The Linux value looks up its own platform.
  test::TempHome fresh;
  MojangWorld changed;
  changed.runtime_list.erase("linux");
  FakeServer own{MojangWorld::hosts()};
  changed.serve(own);
  auto java = run(linux_target());
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Java java-runtime-delta gibt es nicht für linux");
}

TEST_F(JavaRuntime, ComponentNames) {
  world.serve(server);
  struct Case {
    std::optional<std::string> component;
    bool valid;
  };
  const Case cases[] = {
      {"", false}, {"java_runtime", false}, {"java.runtime", false}, {"../x", false}, {"jre legacy", false},
      {"java-runtime-21", true}, {std::nullopt, true},  // no javaVersion: java-runtime-delta
  };
  for (const auto& c : cases) {
    vanilla.javaVersion = c.component ? std::optional(install::JavaVersion{*c.component}) : std::nullopt;
    auto java = run();
    if (c.valid) {
      // java-runtime-21 is not in the list: the lookup, not the name check, refuses it.
      if (java) {
        EXPECT_EQ(*java, folder() / "bin" / "javaw.exe");
      } else {
        EXPECT_EQ(java.error(), "Java java-runtime-21 gibt es nicht für windows-x64");
      }
    } else {
      ASSERT_FALSE(java) << *c.component;
      EXPECT_EQ(java.error(), "Ungültige Java-Version") << *c.component;
    }
  }
  EXPECT_TRUE(fs::is_directory(core::meta_dir() / "runtime"));
  EXPECT_FALSE(fs::exists(core::meta_dir() / "runtime" / ".kavelnor-version"));
}

TEST_F(JavaRuntime, OfflineAnInstalledRuntimeIsUsedWithoutItsList) {
  {
    FakeServer online{MojangWorld::hosts()};
    world.serve(online);
    ASSERT_TRUE(run());
  }
  fs::remove(core::meta_dir() / "runtime" / "all.json");
  auto java = run();
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, folder() / "bin" / "javaw.exe");

  fs::remove(*java);
  java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Keine Verbindung zu launchermeta.mojang.com (Internet prüfen)");
}

TEST_F(JavaRuntime, OfflineTheCachedListStillFindsTheCurrentRuntime) {
  {
    FakeServer online{MojangWorld::hosts()};
    world.serve(online);
    ASSERT_TRUE(run());
  }
  auto java = run();
  ASSERT_TRUE(java) << java.error();
}

TEST_F(JavaRuntime, EntriesThatWouldLeaveTheRuntimeFolderAreLeftOut) {
  auto& files = world.runtime_manifests["windows-x64"]["files"];
  files["../escape.txt"] = files["lib/LICENSE"];
  files["lib/x:stream"] = files["lib/LICENSE"];
  files["C:/abs"] = files["lib/LICENSE"];
  files["lib\\LICENSE"] = files["lib/LICENSE"];  // the same file twice: one writer
  files["legal/LICENSE"] = {{"type", "link"}, {"target", "../lib/LICENSE"}};
  world.serve(server);
  auto java = run();
  ASSERT_TRUE(java) << java.error();
  EXPECT_FALSE(fs::exists(core::meta_dir() / "runtime" / "escape.txt"));
  EXPECT_TRUE(fs::exists(folder() / "lib" / "LICENSE"));
  // Links mean nothing to the Windows value.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "legal" / "LICENSE")));
  EXPECT_EQ(server.count(file_url("lib/LICENSE")), 1u);
}

TEST_F(JavaRuntime, LinksOnLinuxStayInsideTheRuntime) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  auto& files = world.runtime_manifests["linux"]["files"];
  files["legal/out"] = {{"type", "link"}, {"target", "../../../etc/passwd"}};
  files["legal/abs"] = {{"type", "link"}, {"target", "/etc/passwd"}};
  files["legal/self"] = {{"type", "link"}, {"target", "../bin/java"}};
  // Each inside on its own; together "b" would lead to the folder above the runtime.
  files["a"] = {{"type", "link"}, {"target", "."}};
  files["b"] = {{"type", "link"}, {"target", "a/.."}};
  files["c"] = {{"type", "link"}, {"target", "lib"}};
  world.serve(server);
  auto java = run(linux_target());
  ASSERT_TRUE(java) << java.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "legal" / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "legal" / "abs")));
  EXPECT_TRUE(fs::is_symlink(folder() / "legal" / "self"));
  EXPECT_TRUE(fs::is_symlink(folder() / "a"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "b")));

  // Nothing is placed through a linked folder, not even by a later manifest.
  files["c/placed.txt"] = files["lib/LICENSE"];
  world.serve(server);
  ASSERT_TRUE(run(linux_target(), true));
  EXPECT_FALSE(fs::exists(folder() / "lib" / "placed.txt"));
  EXPECT_EQ(fs::read_symlink(folder() / "legal" / "LICENSE"), "../lib/LICENSE");
}

TEST_F(JavaRuntime, ARuntimeManifestThatDoesNotMatchTheListIsRefused) {
  world.serve(server);
  std::string text = world.publish().at(manifest_url());
  text[text.find("directory")] = 'D';
  server.get(manifest_url(), FakeReply::json_text(text));
  auto java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Prüfsumme falsch: manifest.json");
  EXPECT_EQ(server.count(file_url("bin/javaw.exe")), 0u);
}

TEST_F(JavaRuntime, RuntimeManifestFailures) {
  world.digests_in_references = false;
  world.serve(server);
  server.get(manifest_url(), FakeReply::status_only(503));
  auto java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "piston-meta.mojang.com antwortet mit 503 Service Unavailable");

  server.get(manifest_url(), FakeReply::json_text(R"({"files": {"a": {"type": "file", "downloads": {}}}})"));
  java = run();
  ASSERT_FALSE(java);
  EXPECT_TRUE(java.error().starts_with("Antwort von piston-meta.mojang.com unlesbar: missing field `raw` at line 1"))
      << java.error();
}

TEST_F(JavaRuntime, ARuntimeWithoutItsJavaProgramIsAnError) {
  world.runtime_manifests["windows-x64"]["files"].erase("bin/javaw.exe");
  world.serve(server);
  auto java = run();
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error(), "Java wurde geladen, aber javaw.exe fehlt");
  // Everything else is in place and the marker says so.
  EXPECT_EQ(test::read_text(folder() / ".kavelnor-version"), "21.0.7");
}

TEST_F(JavaRuntime, OwnJava) {
#ifdef _WIN32
  const std::string java_name = "java.exe";
#else
  const std::string java_name = "java";
#endif
  fs::path own = home.root() / "jdk" / "bin" / kav::platform::path_from_text(java_name);
  test::write_text(own, "#!/bin/sh\n");
  fs::create_directories(home.root() / "folder" / kav::platform::path_from_text(java_name));
  struct Case {
    std::string java_path;
    std::string result;  // a path, or the message
    bool ok;
  };
  const Case cases[] = {
      {"  " + kav::platform::path_text(own) + "\t", kav::platform::path_text(own), true},
      {kav::platform::path_text(home.root() / "folder" / kav::platform::path_from_text(java_name)),
       "Eigenes Java nicht gefunden: " + kav::platform::path_text(home.root() / "folder" / kav::platform::path_from_text(java_name)), false},
      {kav::platform::path_text(home.root() / "missing" / kav::platform::path_from_text(java_name)),
       "Eigenes Java nicht gefunden: " + kav::platform::path_text(home.root() / "missing" / kav::platform::path_from_text(java_name)), false},
      {"java", "Eigenes Java muss eine java.exe oder javaw.exe auf diesem PC sein", false},
  };
  for (const auto& c : cases) {
    settings.java_path = c.java_path;
    auto java = run();
    if (c.ok) {
      ASSERT_TRUE(java) << java.error();
      EXPECT_EQ(kav::platform::path_text(*java), c.result);
    } else {
      ASSERT_FALSE(java) << c.java_path;
      EXPECT_EQ(java.error(), c.result);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(events.events().empty());

  // Only blanks: the runtime is used.
  settings.java_path = "  \t ";
  world.serve(server);
  auto java = run();
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, folder() / "bin" / "javaw.exe");
}

}  // namespace
}  // namespace kav
