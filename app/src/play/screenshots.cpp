#include "play/screenshots.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/native_path.h"
#include "platform/opener.h"
#include "shell/recycle.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view replacement = "\xEF\xBF\xBD";

fs::path screenshots_dir(std::string_view mc) { return core::instance_dir(mc) / "screenshots"; }

// The length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(i + 1);
  if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
      (b == 0xF4 && second > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return len;
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (std::size_t len = utf8_length(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(replacement);
      ++i;
    }
  }
  return out;
}

bool ends_with_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::ranges::transform(tail, tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return tail == ".png";
}

// A listed name that stood for bytes that are not UTF-8 names no file as it is. It stands for
// the one file of the folder that is listed under it; several such files make it ambiguous.
std::expected<fs::path, std::string> listed_file(const fs::path& dir, std::string_view name) {
  fs::path direct = dir / std::string(name);
  std::error_code ec;
  if (name.find(replacement) == std::string_view::npos || fs::symlink_status(direct, ec).type() != fs::file_type::not_found)
    return direct;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (lossy_text(platform::path_text(it->path().filename())) == name) matches.push_back(it->path());
  if (matches.size() > 1) return std::unexpected(core::tr("Ungültiger Dateiname"));
  return matches.empty() ? direct : matches.front();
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
  return listed_file(screenshots_dir(mc), name);
}

std::vector<ScreenshotEntry> list_screenshots() {
  std::vector<ScreenshotEntry> out;
  for (const auto& instance : install::list_installed()) {
    std::error_code ec;
    for (fs::directory_iterator it(screenshots_dir(instance.mc), ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = lossy_text(platform::path_text(it->path().filename()));
      if (!ends_with_png(name)) continue;
      std::error_code time_error;
      auto written = it->last_write_time(time_error);
      if (time_error) continue;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(written).time_since_epoch());
      if (seconds.count() < 0) continue;
      out.push_back({instance.mc, std::move(name), lossy_text(platform::path_text(it->path())), static_cast<std::uint64_t>(seconds.count())});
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
  std::string text = lossy_text(platform::path_text(*path));
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    i += len;
    if (cp == U'"' || core::is_control(cp)) return std::unexpected(core::tr("Ungültiger Pfad"));
  }
  if (auto shown = platform::opener().reveal(*path); !shown) return std::unexpected(shown.error());
  return nullptr;
}

}  // namespace kav::play
