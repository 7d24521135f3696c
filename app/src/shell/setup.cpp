#include "shell/setup.h"

#include "capes/library.h"
#include "core/blocking.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/settings.h"
#include "shell/web_assets.h"

namespace kav::shell {

platform::MainWindow main_window(const AppConfig& config) {
  const MainWindowConfig& c = config.main_window;
  platform::MainWindow w;
  w.title = c.title;
  w.width = c.width;
  w.height = c.height;
  w.min_width = c.min_width;
  w.min_height = c.min_height;
  for (int i = 0; i < 4; ++i) w.background[i] = c.background[i];
  w.url = c.url;
  // The page applies its look right after it has the state (its start-up's first call after the
  // translation).
  w.shown_after_reply_to = "get_state";
  for (const EmbeddedFile& icon : config.icons) {
    if (auto png = decode_embedded(icon)) w.icon_png = std::move(*png);
  }
  return w;
}

std::vector<std::string> page_first_choice_fonts() {
  return {"Segoe UI Variable Display", "Segoe UI", "Cascadia Mono", "Consolas"};
}

void remove_leftover_launch_args(const std::filesystem::path& instances) {
  std::error_code ec;
  std::filesystem::directory_iterator it(instances, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code ignored;
    std::filesystem::remove(it->path() / "launch.args", ignored);
  }
}

std::vector<core::WrittenFolder> written_folders() {
  const std::filesystem::path game = core::minecraft_dir();
  return {
      {core::launcher_home(), 0},
      {core::capes_dir(), 0},
      {core::cache_dir(), 8},
      {core::meta_dir(), 16},
      // An instance's files, its content folders' and those of "config/kavelnor"; worlds lie deeper.
      {core::instances_dir(), 3},
      {game, 0},
      {game / "versions", 1},
      {game / "config" / "kavelnor", 0},
  };
}

std::expected<void, std::string> setup(const AppConfig& config, const WindowOpener& open_window,
                                       const std::function<void()>& start_game_watcher) {
  if (auto opened = open_window(main_window(config)); !opened) return opened;
  core::set_current_language(core::read_settings().language);
  remove_leftover_launch_args(core::instances_dir());
  capes::remove_orphan_pictures();
  // The folders are named here, where the environment is read, and looked through elsewhere.
  core::run_blocking([folders = written_folders()] { core::remove_stale_temporaries(folders); });
  if (start_game_watcher) start_game_watcher();
  return {};
}

}  // namespace kav::shell
