// Every reader of a launcher file, with that file damaged on disk: a folder in its place, a named
// pipe in its place (never waited on), or a read that fails (an injected disk error). Each reader
// does its own thing with an unreadable file (defaults, skip, ask the network, refuse with its
// message); none of them throws.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "build_config.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/signed.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "fakes/instances.h"
#include "fakes/minisign.h"
#include "fakes/mojang_world.h"
#include "install/direct/fetch.h"
#include "install/direct/install.h"
#include "install/direct/java.h"
#include "install/fabric.h"
#include "install/instance.h"
#include "install/progress.h"
#include "platform/file_io.h"
#include "shell/dispatcher.h"
#include "shell/web_assets.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using test::MojangWorld;

const std::string kCatalogUrl = std::string("https://") + build::vendor_host + "/download/versions.json";

std::string offline(std::string_view host) { return "Keine Verbindung zu " + std::string(host) + " (Internet prüfen)"; }

std::string command(const std::string& name) {
  shell::Result answer = std::unexpected("not answered");
  shell::dispatch_command(shell::command_table(), {}, name, Json::object(), [&](shell::Result r) { answer = std::move(r); });
  return answer ? to_text(*answer) : "failed: " + answer.error();
}

enum class Damage { FolderInPlace, ReadError, PipeInPlace };

// Puts the damage in place of `file` (which the case's setup has written whole).
void damage(Damage how, const fs::path& file) {
  if (how == Damage::ReadError) {
    platform::set_read_failure_for_tests(file, std::make_error_code(std::errc::io_error));
    return;
  }
  fs::remove_all(file);
#ifndef _WIN32
  if (how == Damage::PipeInPlace) {
    test::make_fifo(file);
    return;
  }
#endif
  test::write_text(file / "inside", "a folder where the file should be");
}

class UnreadableFiles : public ::testing::Test {
 protected:
  void SetUp() override { core::set_public_keys_for_tests({key.public_key()}); }
  void TearDown() override { core::set_public_keys_for_tests({}); }

  std::string install_direct() {
    install::ProgressReporter progress(events, world.options.mc);
    auto plan = install::install_direct(platform::windows_target(), progress, world.options.mc, world.options.loader,
                                        core::Settings{}, false);
    return plan ? "installed" : plan.error();
  }
  std::string install_java() {
    install::ProgressReporter progress(events, world.options.mc);
    install::VersionJson vanilla;
    vanilla.javaVersion = install::JavaVersion{world.options.component};
    auto java = install::install_java(platform::windows_target(), core::Settings{}, vanilla, progress, false);
    return java ? "runtime checked " + std::to_string(server->count(world.runtime_manifest_url("windows-x64"))) + " times"
                : java.error();
  }
  void write_signed_copy(unsigned long long seq) {
    const std::string doc = R"([{"mc":"1.21.11","version":"2.2.3","file":"k.jar","sha256":"aa","size":1}])";
    test::write_text(core::cache_dir() / "versions.json", doc);
    test::write_text(core::cache_dir() / "versions.json.minisig", key.sign_document(doc, "versions.json", seq));
  }
  static std::string fetch_catalog() {
    auto got = core::fetch_signed(kCatalogUrl, "versions.json");
    return got ? (got->from_cache ? "cached copy" : "online copy") : got.error();
  }

  test::TempHome home;
  test::SigningKey key;
  test::RecordingEventSink events;
  MojangWorld world;
  // Cases that need the network start the fake services; the others run with none reachable.
  std::optional<test::FakeServer> server;
  test::ScopedNetTimings timings{test::NetTimings{}};
};

TEST_F(UnreadableFiles, EachReaderDoesItsOwnThingAndNeverThrows) {
  const std::string fabric_profile = "fabric-loader-" + world.options.loader + "-" + world.options.mc + ".json";
  struct Case {
    std::string name;
    std::function<fs::path()> file;
    std::function<void()> setup;  // writes the file whole, and what else the case needs
    std::function<std::string()> run;
    std::string expected;
    std::optional<std::string> expected_with_folder = std::nullopt;  // when a folder in place also stops a write
    bool online = false;
    std::optional<std::string> expected_with_pipe = std::nullopt;  // when the error's own text shows
  } cases[] = {
      {"settings: the defaults",
       [] { return core::settings_path(); },
       [] {
         core::Settings changed = core::default_settings();
         changed.language = "en";
         changed.width = 1600;
         test::write_text(core::settings_path(), core::settings_file_text(changed));
       },
       [] { return core::settings_file_text(core::read_settings()); },
       core::settings_file_text(core::default_settings())},
      {"instance record: that instance is skipped, the others are listed",
       [] { return core::instance_dir("1.21.11") / kav::platform::path_from_text(install::instance_record_name); },
       [] {
         test::install_instance(test::installed_record("1.21.11"));
         test::install_instance(test::installed_record("1.20.4"));
       },
       [] { return command("list_instances"); },
       "[" + install::installed_compact_text(test::installed_record("1.20.4")) + "]"},
      {"cached JSON: the online failure",
       [] { return core::cache_dir() / "cached.json"; },
       [] { test::write_text(core::cache_dir() / "cached.json", R"({"cached": true})"); },
       [] {
         auto value = core::get_json_cached("https://meta.fabricmc.net/v2/versions/game", core::cache_dir() / "cached.json");
         return value ? to_text(*value) : value.error();
       },
       offline("meta.fabricmc.net")},
      {"Fabric loader list copy: the online failure",
       [] { return install::fabric_cache_dir() / "loaders-1.21.11.json"; },
       [] {
         test::write_text(install::fabric_cache_dir() / "loaders-1.21.11.json",
                          R"([{"loader": {"version": "0.16.14", "stable": true}}])");
       },
       [] {
         auto loader = install::find_fabric_loader("1.21.11");
         return loader ? *loader : loader.error();
       },
       offline("meta.fabricmc.net")},
      {"Fabric profile copy: the service is asked",
       [&] { return install::fabric_cache_dir() / kav::platform::path_from_text(fabric_profile); },
       [&] { test::write_text(install::fabric_cache_dir() / kav::platform::path_from_text(fabric_profile), to_text(world.profile)); },
       [&] {
         auto profile = install::load_fabric_profile(world.options.mc, world.options.loader, nullptr);
         return profile ? "profile" : profile.error();
       },
       offline("meta.fabricmc.net")},
      {"Mojang document copy: the online failure",
       [] { return core::versions_dir() / "version_manifest_v2.json"; },
       [] { test::write_text(core::versions_dir() / "version_manifest_v2.json", "{}"); },
       [] {
         auto got = install::get_document_cached(MojangWorld::manifest_url(), core::versions_dir() / "version_manifest_v2.json",
                                                 {}, [](std::string_view) { return std::nullopt; });
         return got ? "copy" : got.error();
       },
       offline("piston-meta.mojang.com")},
      {"version document copy: passed over for the manifest",
       [&] { return core::versions_dir() / kav::platform::path_from_text(world.options.mc + ".json"); },
       [&] { test::write_text(core::versions_dir() / kav::platform::path_from_text(world.options.mc + ".json"), to_text(world.version)); },
       [&] { return install_direct(); },
       offline("piston-meta.mojang.com")},
      {"asset index: the operating system's error",
       [&] { return core::assets_dir() / "indexes" / kav::platform::path_from_text(world.options.asset_index_id + ".json"); },
       [] {},
       [&] { return install_direct(); },
       "Input/output error (os error 5)",
       kav::platform::path_text(core::assets_dir() / "indexes" / kav::platform::path_from_text(world.options.asset_index_id + ".json")) +
           " nicht schreibbar: Is a directory (os error 21)",
       true,
       "installed"},  // a pipe is no current file: the index is fetched again and put in its place
      {"Java runtime marker: the runtime is checked again",
       [&] { return install::runtime_dir() / kav::platform::path_from_text(world.options.component) / kav::platform::path_from_text(install::runtime_marker_name); },
       [&] { ASSERT_EQ(install_java(), "runtime checked 1 times"); },
       [&] { return install_java(); },
       "runtime checked 2 times",
       "Is a directory (os error 21)",
       true},
      {"signature state: counts as empty, so the older copy serves",
       [] { return core::signed_state_path(); },
       [&] {
         write_signed_copy(3);
         test::write_text(core::signed_state_path(), R"({"versions.json":5})");
       },
       [] { return fetch_catalog(); },
       "cached copy"},
      {"signed document copy: the online failure",
       [] { return core::cache_dir() / "versions.json"; },
       [&] { write_signed_copy(3); },
       [] { return fetch_catalog(); },
       offline(build::vendor_host)},
      {"screenshot: not found",
       [] { return core::instance_dir("1.21.11") / "screenshots" / "a.png"; },
       [] { test::write_text(core::instance_dir("1.21.11") / "screenshots" / "a.png", "png bytes"); },
       [] {
         const fs::path shot = core::instance_dir("1.21.11") / "screenshots" / "a.png";
         auto reply = shell::serve_asset(core::instances_dir(), "default-src 'self'", "asset://localhost/" + kav::platform::path_text(shot));
         return std::to_string(reply.status) + " " + reply.body;
       },
       "404 "},
  };
#ifdef _WIN32
  // Windows has no named pipes in the file system.
  const Damage damages[] = {Damage::FolderInPlace, Damage::ReadError};
#else
  const Damage damages[] = {Damage::FolderInPlace, Damage::ReadError, Damage::PipeInPlace};
#endif
  for (const Case& c : cases) {
    for (Damage how : damages) {
      const std::string label = c.name + (how == Damage::FolderInPlace ? " (folder in place)"
                                          : how == Damage::ReadError   ? " (read error)"
                                                                       : " (pipe in place)");
      fs::remove_all(core::launcher_home());
      if (c.online) {
        server.emplace(MojangWorld::hosts());
        world.serve(*server);
      }
      c.setup();
      const fs::path file = c.file();
      damage(how, file);
      std::string outcome;
      const bool prompt = test::returns_promptly(
          [&] {
            try {
              outcome = c.run();
            } catch (const std::exception& e) {
              outcome = std::string("threw: ") + e.what();
            }
          },
          {file});
      EXPECT_TRUE(prompt) << label;
      platform::set_read_failure_for_tests(file, {});
      server.reset();
      const std::string& expected = how == Damage::FolderInPlace && c.expected_with_folder ? *c.expected_with_folder
                                    : how == Damage::PipeInPlace && c.expected_with_pipe    ? *c.expected_with_pipe
                                                                                            : c.expected;
      EXPECT_EQ(outcome, expected) << label;
    }
  }
}

}  // namespace
}  // namespace kav
