// The files the launcher reads, each through the command that reads it, with something hostile in
// its place: a named pipe, a link to one, or a file far larger than its reader takes. No command
// waits on a pipe, and each treats such a file as its fallback for an unreadable one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/profile.h"
#include "accounts/store.h"
#include "capes/library.h"
#include "content/content_store.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "fakes/cape_world.h"
#include "fakes/command_call.h"
#include "fakes/fake_net.h"
#include "fakes/instances.h"
#include "play/options.h"
#include "play/servers.h"
#include "play/servers_dat.h"
#include "play/stats.h"
#include "play/watcher.h"
#include "shell/state.h"
#include "testkit.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

const std::string mc = "1.21.11";

std::string answer(const std::string& name, const Json& args = Json::object()) {
  shell::AppState state;
  auto reply = test::call_command(name, args, &state);
  return reply ? to_text(*reply) : "failed: " + reply.error();
}

// A setup step through a command, which must work.
void must(const std::string& name, const Json& args) {
  const std::string reply = answer(name, args);
  ASSERT_FALSE(reply.starts_with("failed: ")) << name << ": " << reply;
}

// Appends white space (or `line`s) to the file until it holds more than `bound` bytes; for the
// records read here the content stays just as valid.
void grow_past(const fs::path& file, std::uint64_t bound, const std::string& line = std::string(4096, ' ')) {
  std::string text = test::read_text(file);
  while (text.size() <= bound) text += line;
  test::write_text(file, text);
}

struct Reader {
  std::string name;
  std::function<fs::path()> file;
  std::function<void()> setup;  // the world around the file and the file itself, whole and valid
  std::function<std::string()> run;
  // The answer with something other than a regular file in place; none: the answer without the file.
  std::optional<std::string> fallback = std::nullopt;
  // For records that stay valid when grown: the bound past which they count as damaged.
  std::optional<std::uint64_t> bound = std::nullopt;
  std::string padding = std::string(4096, ' ');
};

class SpecialFiles : public ::testing::Test {
 protected:
  test::TempHome home;
  test::ScopedNetTimings timings{test::NetTimings{}};  // no service is reachable
};

TEST_F(SpecialFiles, NoReaderWaitsOnAPipeOrReadsAFileAboveItsBound) {
  const fs::path game_picture = core::instance_dir(mc) / "config" / "kavelnor" / "umhaenge" / "abc.png";
  const Reader readers[] = {
      {"settings.json", [] { return core::settings_path(); },
       [] {
         core::Settings changed = core::default_settings();
         changed.width = 1600;
         ASSERT_TRUE(core::save_settings(changed));
       },
       [] { return answer("get_state"); }, std::nullopt, core::small_record_limit},
      {"accounts.dat", [] { return accounts::accounts_path(); },
       [] { test::store_account("abcdef0123456789abcdef0123456789", "Player"); }, [] { return answer("get_state"); }},
      {"stats.json", [] { return play::stats_path(); }, [] { play::record_play(mc, 120); },
       [] { return answer("stats_get"); }, std::nullopt, core::record_limit},
      {"servers.json", [] { return play::servers_json_path(); },
       [] { ASSERT_TRUE(play::save_servers({{"Home", "home.example"}})); }, [] { return answer("servers_list"); },
       std::nullopt, core::record_limit},
      {"content store", [] { return content::content_store_path(mc); },
       [] {
         test::install_instance(test::installed_record(mc));
         test::write_text(core::instance_dir(mc) / "mods" / "alpha.jar", "jar");
         content::Store store;
         store.files["mod/alpha.jar"] = content::Entry{"AAAA", "BBBB", "Alpha Mod", std::nullopt, "1.0", false};
         content::write_content_store(mc, store);
       },
       [] { return answer("content_list", {{"mc", mc}, {"kind", "mod"}}); }, std::nullopt, core::record_limit},
      {"studio.json", [] { return capes::studio_path(); },
       [] { must("cape_favorite", {{"key", "mkt:0123456789"}}); },
       [] { return answer("cape_library"); }, std::nullopt, core::record_limit},
      {"profile cache", [] { return accounts::profile_cache_path("Steve"); },
       [] {
         accounts::Profile steve;
         steve.name = "Steve";
         steve.uuid = "0123456789abcdef0123456789abcdef";
         std::string text;
         accounts::write_profile_json(steve, text);
         test::write_text(accounts::profile_cache_path("Steve"), text);
       },
       [] { return answer("player_profile", {{"name", "Steve"}}); }, std::nullopt, 17 * 1024 * 1024},
      {"options.txt", [] { return play::options_path(mc); },
       [] {
         test::install_instance(test::installed_record(mc));
         test::write_text(core::instance_dir(mc) / "resourcepacks" / "pack.zip", "zip");
         test::write_text(play::options_path(mc), "resourcePacks:[\"vanilla\",\"file/pack.zip\"]\n");
       },
       [] { return answer("content_list", {{"mc", mc}, {"kind", "resourcepack"}}); }, std::nullopt, 1024 * 1024,
       "key:value\n"},
      {"options.txt, switching a pack", [] { return play::options_path(mc); },
       [] {
         test::install_instance(test::installed_record(mc));
         test::write_text(core::instance_dir(mc) / "resourcepacks" / "pack.zip", "zip");
         test::write_text(play::options_path(mc), "lang:en_us\n");
       },
       [] {
         return answer("content_toggle", {{"mc", mc}, {"kind", "resourcepack"}, {"file", "pack.zip"}, {"enabled", false}});
       },
       "failed: " + kav::platform::path_text(play::options_path(mc)) + " nicht schreibbar: not a regular file"},
      {"iris.properties", [] { return core::instance_dir(mc) / "config" / "iris.properties"; },
       [] {
         test::install_instance(test::installed_record(mc));
         test::write_text(core::instance_dir(mc) / "shaderpacks" / "shade.zip", "zip");
         test::write_text(core::instance_dir(mc) / "config" / "iris.properties", "shaderPack=shade.zip\nenableShaders=true\n");
       },
       [] { return answer("content_list", {{"mc", mc}, {"kind", "shader"}}); }, std::nullopt, 1024 * 1024, "key=value\n"},
      {"servers.dat", [] { return play::servers_dat_path(mc); },
       [] {
         test::install_instance(test::installed_record(mc));
         must("server_to_game", {{"mc", mc}, {"name", "Home"}, {"address", "home.example"}});
       },
       [] { return answer("game_servers", {{"mc", mc}}); }},
      {"latest.log", [] { return play::latest_log_path(mc); },
       [] { test::write_text(play::latest_log_path(mc), "[main/INFO]: Setting user: LogName\n"); },
       [] { return answer("whoami"); }},
      {"game picture", [=] { return game_picture; },
       [=] { test::write_text(game_picture, test::cape_png(64, 32)); }, [] { return answer("cape_library"); },
       std::nullopt, 3 * 1024 * 1024, std::string(4096, '\0')},
      {"dropped pack", [this] { return home.root() / "drop" / "x.zip"; },
       [this] {
         test::install_instance(test::installed_record(mc));
         test::write_text(home.root() / "drop" / "x.zip", "zip");
       },
       [this] { return answer("mods_import", {{"mc", mc}, {"paths", {kav::platform::path_text(home.root() / "drop" / "x.zip")}}}); }},
      {"dropped mod", [this] { return home.root() / "drop" / "x.jar"; },
       [this] {
         test::install_instance(test::installed_record(mc));
         test::write_text(home.root() / "drop" / "x.jar", "jar");
       },
       [this] { return answer("mods_import", {{"mc", mc}, {"paths", {kav::platform::path_text(home.root() / "drop" / "x.jar")}}}); }},
      {"picked picture", [this] { return home.root() / "pick" / "a.png"; },
       [this] { test::write_text(home.root() / "pick" / "a.png", test::cape_png(64, 32)); },
       [this] { return answer("cape_read_image", {{"path", kav::platform::path_text(home.root() / "pick" / "a.png")}}); },
       "failed: Das Bild ist größer als 40 MB."},
  };

  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    const auto fresh = [&] {
      fs::remove_all(core::launcher_home());
      fs::remove_all(home.root() / "drop");
      fs::remove_all(home.root() / "pick");
      r.setup();
    };
    fresh();
    const std::string whole = r.run();
    fresh();
    fs::remove(r.file());
    const std::string expected = r.fallback ? *r.fallback : r.run();

    const fs::path pipe = home.root() / "pipes" / "pipe";
    for (bool linked : {false, true}) {
      SCOPED_TRACE(linked ? "link to a pipe" : "pipe");
      fresh();
      fs::remove_all(pipe.parent_path());
      test::make_fifo(pipe);
      fs::remove(r.file());
      if (linked) fs::create_symlink(pipe, r.file());
      else test::make_fifo(r.file());
      std::string outcome;
      EXPECT_TRUE(test::returns_promptly([&] { outcome = r.run(); }, {pipe, r.file()}));
      EXPECT_EQ(outcome, expected);
    }

    if (r.bound) {
      SCOPED_TRACE("past the bound");
      // The whole file gives another answer, so the bound is what makes the difference.
      EXPECT_NE(whole, expected);
      fresh();
      grow_past(r.file(), *r.bound, r.padding);
      EXPECT_EQ(r.run(), expected);
    }
  }
}

// At exactly its bound a record is still read.
TEST_F(SpecialFiles, ARecordAtItsBoundIsRead) {
  ASSERT_TRUE(play::save_servers({{"Home", "home.example"}}));
  std::string text = test::read_text(play::servers_json_path());
  text.resize(core::record_limit, ' ');
  test::write_text(play::servers_json_path(), text);
  EXPECT_EQ(answer("servers_list"), R"([{"name":"Home","address":"home.example"}])");
}

}  // namespace
}  // namespace kav
