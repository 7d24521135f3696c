#include "play/screenshots.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/file_names.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/opener.h"
#include "shell/recycle.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

fs::path screenshots_dir(std::string_view mc) { return core::instance_dir(mc) / "screenshots"; }

bool ends_with_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::ranges::transform(tail, tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return tail == ".png";
}

OrderedJson entry_json(const ScreenshotEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["mc"] = e.mc;
  j["name"] = e.name;
  j["path"] = e.path;
  j["time"] = e.time;
  return j;
}

}  // namespace

std::expected<fs::path, std::string> screenshot_path(std::string_view mc, std::string_view name) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(valid.error());
  if (!core::is_safe_file_name(name) || !ends_with_png(name)) return std::unexpected(core::tr("Ungültiger Dateiname"));
  return core::find_shown_file(screenshots_dir(mc), name);
}

std::vector<ScreenshotEntry> list_screenshots() {
  std::vector<ScreenshotEntry> out;
  for (const auto& instance : install::list_installed()) {
    std::error_code ec;
    for (fs::directory_iterator it(screenshots_dir(instance.mc), ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = core::shown_file_name(it->path().filename());
      if (!ends_with_png(name)) continue;
      std::error_code time_error;
      auto written = it->last_write_time(time_error);
      if (time_error) continue;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(written).time_since_epoch());
      if (seconds.count() < 0) continue;
      out.push_back({instance.mc, std::move(name), core::shown_file_name(it->path()), static_cast<std::uint64_t>(seconds.count())});
    }
  }
  std::ranges::stable_sort(out, std::greater<>(), &ScreenshotEntry::time);
  return out;
}

std::expected<OrderedJson, std::string> screenshots_list() {
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : list_screenshots()) list.push_back(entry_json(entry));
  return list;
}

std::expected<OrderedJson, std::string> screenshot_delete(std::string_view mc, std::string_view name) {
  auto path = screenshot_path(mc, name);
  if (!path) return std::unexpected(path.error());
  if (auto moved = shell::move_to_recycle_bin(*path); !moved) return std::unexpected(moved.error());
  return nullptr;
}

std::expected<OrderedJson, std::string> screenshot_reveal(std::string_view mc, std::string_view name) {
  auto path = screenshot_path(mc, name);
  if (!path) return std::unexpected(path.error());
  // The path goes to the file manager quoted on one command line: no quote or control character.
  std::string text = core::shown_file_name(*path);
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    i += len;
    if (cp == U'"' || core::is_control(cp)) return std::unexpected(core::tr("Ungültiger Pfad"));
  }
  if (auto shown = platform::opener().reveal(*path); !shown) return std::unexpected(shown.error());
  return nullptr;
}

}  // namespace kav::play
