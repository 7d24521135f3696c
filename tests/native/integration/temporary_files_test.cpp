// Every writer of the launcher, each through the command (or step) that writes, with something
// hostile under the fixed temporary name that earlier versions wrote through: a named pipe, a link
// to a file outside the home, a folder. Temporary files are made new under names of their own, so
// no writer waits, writes through a link or fails, and what stood there is left as it was. What a
// killed write left goes once it is stale: at a later write in its folder, or at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "content/content_store.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "fakes/cape_world.h"
#include "fakes/command_call.h"
#include "fakes/instances.h"
#include "accounts/store.h"
#include "capes/library.h"
#include "play/options.h"
#include "play/servers.h"
#include "play/servers_dat.h"
#include "play/stats.h"
#include "platform/native_path.h"
#include "shell/setup.h"
#include "shell/state.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

const std::string mc = "1.21.11";

// "" for a success, else the message.
std::string run_command(const std::string& name, const Json& args) {
  shell::AppState state;
  auto reply = test::call_command(name, args, &state);
  return reply ? "" : reply.error();
}

struct Writer {
  std::string name;
  std::function<fs::path()> target;
  std::string old_suffix;  // the fixed temporary name's ending that earlier versions used
  std::function<void()> setup;
  std::function<std::string()> run;
  std::string marker;  // found in the target once written ("" for a sealed file)
};

enum class Hostile { Folder, Pipe, LinkOutside };

std::string hostile_name(Hostile h) {
  switch (h) {
    case Hostile::Folder: return "a folder";
    case Hostile::Pipe: return "a named pipe";
    case Hostile::LinkOutside: return "a link to a file outside";
  }
  return "";
}

class TemporaryFiles : public ::testing::Test {
 protected:
  test::TempHome home;
  test::LanguageGuard language;  // one row sets the language
};

TEST_F(TemporaryFiles, NoWriterUsesWhatStandsUnderAnOldTemporaryName) {
  const fs::path drop = home.root() / "drop" / "x.jar";
  const std::vector<Writer> writers = {
      {"servers.json", [] { return play::servers_json_path(); }, ".tmp", [] {},
       [] { return run_command("server_add", {{"name", "New"}, {"address", "new.example"}}); }, "new.example"},
      {"settings.json", [] { return core::settings_path(); }, ".tmp", [] {},
       [] {
         core::Settings changed = core::default_settings();
         changed.width = 1601;
         return run_command("save_settings", {{"value", Json::parse(to_text(core::settings_to_json(changed)))}});
       },
       "1601"},
      {"settings.json, language", [] { return core::settings_path(); }, ".tmp", [] {},
       [] { return run_command("set_language", {{"lang", "en"}}); }, "\"en\""},
      {"accounts.dat", [] { return accounts::accounts_path(); }, ".tmp", [] {},
       [] {
         test::store_account("abcdef0123456789abcdef0123456789", "Player");
         return accounts::load_accounts().size() == 1 ? "" : "the account was not stored";
       },
       ""},
      {"studio.json", [] { return capes::studio_path(); }, ".part", [] {},
       [] { return run_command("cape_favorite", {{"key", "mkt:0123456789"}}); }, "mkt:0123456789"},
      {"servers.dat", [] { return play::servers_dat_path(mc); }, ".part",
       [] { test::install_instance(test::installed_record(mc)); },
       [] { return run_command("server_to_game", {{"mc", mc}, {"name", "New"}, {"address", "new.example"}}); },
       "new.example"},
      {"options.txt", [] { return play::options_path(mc); }, ".tmp",
       [] {
         test::install_instance(test::installed_record(mc));
         test::write_text(core::instance_dir(mc) / "resourcepacks" / "pack.zip", "zip");
         test::write_text(play::options_path(mc), "lang:en_us\n");
       },
       [] {
         return run_command("content_toggle",
                            {{"mc", mc}, {"kind", "resourcepack"}, {"file", "pack.zip"}, {"enabled", true}});
       },
       "file/pack.zip"},
      {"content store", [] { return content::content_store_path(mc); }, ".tmp",
       [] { test::install_instance(test::installed_record(mc)); },
       [] {
         content::Store store;
         store.files["mod/alpha.jar"] = content::Entry{"AAAA", "BBBB", "Alpha Mod", std::nullopt, "1.0", false};
         content::write_content_store(mc, store);
         return std::string();
       },
       "Alpha Mod"},
      {"stats.json", [] { return play::stats_path(); }, ".tmp", [] {},
       [] {
         play::record_play(mc, 120);
         return std::string();
       },
       mc},
      {"imported mod (a copy)", [] { return core::instance_dir(mc) / "mods" / "x.jar"; }, ".kavelnor-tmp",
       [=] {
         test::install_instance(test::installed_record(mc));
         test::write_text(drop, "dropped jar");
       },
       [=] { return run_command("mods_import", {{"mc", mc}, {"paths", {platform::path_text(drop)}}}); }, "dropped jar"},
  };

  std::vector<Hostile> hostiles = {Hostile::Folder};
#ifndef _WIN32
  hostiles.push_back(Hostile::Pipe);
  hostiles.push_back(Hostile::LinkOutside);
#endif
  const fs::path outside = home.root() / "outside" / "victim.txt";
  for (const Writer& w : writers) {
    for (Hostile h : hostiles) {
      SCOPED_TRACE(w.name + " with " + hostile_name(h) + " at the old temporary name");
      fs::remove_all(core::launcher_home());
      fs::remove_all(home.root() / "drop");
      test::write_text(outside, "outside");
      w.setup();
      const fs::path old_name = test::with_suffix(w.target(), w.old_suffix);
      fs::create_directories(old_name.parent_path());
      std::vector<fs::path> pipes;
      switch (h) {
        case Hostile::Folder:
          fs::create_directories(old_name / "inside");
          break;
#ifndef _WIN32
        case Hostile::Pipe:
          test::make_fifo(old_name);
          pipes.push_back(old_name);
          break;
        case Hostile::LinkOutside:
          fs::create_symlink(outside, old_name);
          break;
#endif
        default:
          break;
      }

      std::string outcome = "did not return";
      EXPECT_TRUE(test::returns_promptly([&] { outcome = w.run(); }, pipes));
      EXPECT_EQ(outcome, "");
      EXPECT_EQ(test::read_text(outside), "outside");
      std::error_code error;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.target(), error)));
      if (!w.marker.empty()) {
        EXPECT_NE(test::read_text(w.target()).find(w.marker), std::string::npos);
      }
      // What stood there is left as it was, and the write left nothing else behind.
      const auto kept = fs::symlink_status(old_name, error);
      const bool as_it_was = h == Hostile::Folder ? fs::is_directory(kept)
                             : h == Hostile::Pipe ? fs::is_fifo(kept)
                                                  : fs::is_symlink(kept);
      EXPECT_TRUE(as_it_was);
      EXPECT_EQ(test::names_beside(w.target()), std::vector<std::string>{platform::path_text(old_name.filename())});
    }
  }
}

std::int64_t hour_ago() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
         3600;
}

fs::path with_name(const fs::path& folder, const std::string& name) { return folder / platform::path_from_text(name); }

// A killed import left its copy in the mods folder; once it is stale, the import of another mod
// into that folder takes it away. One still being written stays.
TEST_F(TemporaryFiles, TheNextWriteInAFolderRemovesWhatAKilledWriteLeftThere) {
  test::install_instance(test::installed_record(mc));
  const fs::path mods = core::instance_dir(mc) / "mods";
  const fs::path killed = with_name(mods, "big.jar.0123456789abcdef.kavelnor-tmp");
  const fs::path running = with_name(mods, "other.jar.fedcba9876543210.kavelnor-tmp");
  test::write_text(killed, "half a jar");
  test::write_text(running, "a jar being copied");
  test::set_file_time(killed, hour_ago());
  const fs::path drop = home.root() / "drop" / "small.jar";
  test::write_text(drop, "dropped jar");

  EXPECT_EQ(run_command("mods_import", {{"mc", mc}, {"paths", {platform::path_text(drop)}}}), "");
  EXPECT_EQ(test::read_text(mods / "small.jar"), "dropped jar");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running));
}

// At the start, the stale temporary files that killed writes left go from every folder the launcher
// writes in, off the window's thread; what is not surely such a file stays.
TEST_F(TemporaryFiles, TheStartRemovesStaleTemporaryFilesFromTheLaunchersFolders) {
  const fs::path instance = core::instance_dir(mc);
  const fs::path game = core::minecraft_dir();
  const std::vector<fs::path> stale = {
      with_name(core::launcher_home(), "settings.json.0123456789abcdef.tmp"),
      with_name(core::capes_dir(), "studio.json.0123456789abcdef.part"),
      with_name(core::cache_dir() / "profiles", "steve.json.0123456789abcdef.tmp"),
      with_name(core::assets_dir() / "objects" / "ab", "ab0123456789.0123456789abcdef.part"),
      with_name(core::libraries_dir() / "org" / "example" / "lib" / "1.0", "lib-1.0.jar.0123456789abcdef.part"),
      with_name(instance, "options.txt.0123456789abcdef.tmp"),
      with_name(instance / "mods", "big.jar.0123456789abcdef.kavelnor-tmp"),
      with_name(instance / "resourcepacks", "Grüße.zip.0123456789abcdef.kavelnor-tmp"),
      with_name(instance / "config" / "kavelnor", "cape-signal.txt.0123456789abcdef.tmp"),
      with_name(game, "launcher_profiles.json.0123456789abcdef.kavelnor-tmp"),
      with_name(game / "versions" / "fabric-loader-1", "fabric-loader-1.json.0123456789abcdef.kavelnor-tmp"),
      with_name(game / "config" / "kavelnor", "cape-standard.txt.0123456789abcdef.tmp"),
  };
  const fs::path mods = instance / "mods";
  std::vector<fs::path> kept = {
      with_name(mods, "young.jar.0123456789abcdef.kavelnor-tmp"),
      with_name(mods, "notes.jar.kavelnor-tmp"),
      with_name(mods, "notes.0123456789abcdef.txt"),
      with_name(core::launcher_home(), "settings.json.tmp"),
  };
  for (const fs::path& p : stale) test::write_text(p, "left");
  for (const fs::path& p : kept) test::write_text(p, "kept");
  const fs::path folder = with_name(mods, "folder.jar.0123456789abcdef.kavelnor-tmp");
  fs::create_directories(folder);
  kept.push_back(folder);
#ifndef _WIN32
  // Neither a link under such a name nor what a link to a folder leads to is the launcher's.
  const fs::path outside = home.root() / "outside";
  const fs::path outside_left = with_name(outside, "x.json.0123456789abcdef.tmp");
  test::write_text(outside_left, "not the launcher's folder");
  test::set_file_time(outside_left, hour_ago());
  const fs::path link = with_name(mods, "link.jar.0123456789abcdef.kavelnor-tmp");
  fs::create_symlink(outside_left, link);
  fs::create_directory_symlink(outside, core::meta_dir() / "elsewhere");
  kept.push_back(outside_left);
  kept.push_back(link);
#endif
  for (const fs::path& p : stale) test::set_file_time(p, hour_ago());
  for (const fs::path& p : kept) {
    if (p.filename() != "young.jar.0123456789abcdef.kavelnor-tmp") test::set_file_time(p, hour_ago());
  }

  ASSERT_TRUE(shell::setup(shell::generate_context(), [](const platform::MainWindow&) {
    return std::expected<void, std::string>{};
  }));
  const auto left_over = [&] {
    std::vector<std::string> names;
    for (const fs::path& p : stale) {
      if (fs::exists(p)) names.push_back(platform::path_text(p.filename()));
    }
    return names;
  };
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
  while (!left_over().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(left_over(), std::vector<std::string>{});
  for (const fs::path& p : kept) {
    std::error_code error;
    EXPECT_TRUE(fs::exists(fs::symlink_status(p, error))) << platform::path_text(p.filename());
  }
}

}  // namespace
}  // namespace kav
