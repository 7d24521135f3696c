#include "shell/setup.h"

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
  for (const EmbeddedFile& icon : config.icons) {
    if (auto png = decode_embedded(icon)) w.icon_png = std::move(*png);
  }
  return w;
}

std::expected<void, std::string> setup(const AppConfig& config, const WindowOpener& open_window) {
  if (auto opened = open_window(main_window(config)); !opened) return opened;
  return {};
}

}  // namespace kav::shell
