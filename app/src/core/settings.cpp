#include "core/settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/files.h"
#include "core/i18n.h"
#include "core/java_check.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/memory.h"

namespace kav::core {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

const strict::Table<Settings>& settings_table() {
  using strict::optional;
  static const strict::Table<Settings> table{"Settings", {
      optional("selected", &Settings::selected),
      optional("start_mode", &Settings::start_mode),
      optional("auto_update", &Settings::auto_update),
      optional("ram_mb", &Settings::ram_mb),
      optional("width", &Settings::width),
      optional("height", &Settings::height),
      optional("fullscreen", &Settings::fullscreen),
      optional("after_launch", &Settings::after_launch),
      optional("java_path", &Settings::java_path),
      optional("jvm_args", &Settings::jvm_args),
      optional("player_name", &Settings::player_name),
      optional("accent", &Settings::accent),
      optional("effects", &Settings::effects),
      optional("language", &Settings::language),
      optional("xmas", &Settings::xmas),
      optional("wallpaper", &Settings::wallpaper),
  }};
  return table;
}

std::uint32_t default_ram_mb() {
  auto total = platform::total_memory_bytes();
  if (!total) return 2048;
  std::uint64_t ram = *total / (4 * mib);
  ram -= ram % 512;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(ram, 2048, 6144));
}

std::uint32_t ram_cap_mb() {
  auto total = platform::total_memory_bytes();
  if (!total) return 7168;
  std::uint64_t total_mib = *total / mib;
  std::uint64_t cap = total_mib >= 1024 ? total_mib - 1024 : 0;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(cap, 2048, 0xFFFFFFFFu));
}

bool is_accent(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (char c : s.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool is_wallpaper(std::string_view s) {
  return s.empty() || s == "std" || (s.size() == 7 && s.starts_with("wall-0") && s[6] >= '1' && s[6] <= '6');
}

void repair(Settings& s) {
  s.ram_mb = std::clamp<std::uint32_t>(s.ram_mb, 1024, ram_cap_mb());
  s.width = std::clamp<std::uint32_t>(s.width, 640, 7680);
  s.height = std::clamp<std::uint32_t>(s.height, 480, 4320);
  if (s.after_launch != "keep" && s.after_launch != "minimize" && s.after_launch != "close")
    s.after_launch = "minimize";
  // Only the exact default stays direct; anything else names the other way of starting.
  if (s.start_mode != "direct") s.start_mode = "official";
  if (!s.selected.empty() && !install::check_version_id(s.selected)) s.selected.clear();
  if (!s.player_name.empty() && !is_player_name(s.player_name)) s.player_name.clear();
  if (!is_accent(s.accent)) s.accent.clear();
  std::string_view java = trim_white_space(s.java_path);
  if (!java.empty() && !check_custom_java(java)) s.java_path.clear();
  if (!check_java_args(s.jvm_args)) s.jvm_args.clear();
  s.language = normalize_language(s.language).value_or("");
  if (s.xmas != "on" && s.xmas != "off" && s.xmas != "auto") s.xmas = "auto";
  if (!is_wallpaper(s.wallpaper)) s.wallpaper.clear();
}

std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

std::filesystem::path settings_path() { return launcher_home() / "settings.json"; }

Settings default_settings() {
  Settings s;
  s.ram_mb = default_ram_mb();
  return s;
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  return strict::read_text<Settings>(
      text, [](const strict::Node& n) { return settings_table().read(n, default_settings()); });
}

std::expected<Settings, std::string> settings_from_value(const Json& value) {
  return strict::read_value<Settings>(
      value, [](const strict::Node& n) { return settings_table().read(n, default_settings()); });
}

Settings read_settings() {
  Settings s = default_settings();
  // A missing, unreadable or damaged file gives the defaults.
  if (auto bytes = read_file(settings_path(), small_record_limit)) {
    if (auto stored = settings_from_text(*bytes)) s = std::move(*stored);
  }
  repair(s);
  return s;
}

std::unique_lock<std::recursive_mutex> lock_settings() { return std::unique_lock(settings_mutex()); }

std::expected<void, std::string> save_settings(const Settings& settings) {
  std::string_view java = trim_white_space(settings.java_path);
  if (!java.empty() && !check_custom_java(java))
    return std::unexpected(
        tr("Eigenes Java muss ein vollständiger Pfad zu java.exe oder javaw.exe auf diesem PC sein."));
  if (auto args = check_java_args(settings.jvm_args); !args) return std::unexpected(args.error());
  auto records = RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  auto lock = lock_settings();
  const auto path = settings_path();
  if (auto failed = create_folders(path.parent_path())) return std::unexpected(os_error_text(failed));
  if (auto written = write_file_replace(path, settings_file_text(settings)); !written)
    return std::unexpected(
        fill_placeholder(tr("Einstellungen nicht speicherbar: {error}"), "{error}", os_error_text(written.error())));
  return {};
}

void set_selected_version(std::string_view mc) {
  auto records = RecordsLock::take();
  if (!records) return;  // only a remembered choice: the next pick stores it
  auto lock = lock_settings();
  Settings s = read_settings();
  if (s.selected == mc) return;
  s.selected = std::string(mc);
  (void)save_settings(s);
}

bool is_player_name(std::string_view name) {
  if (name.empty() || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  j["selected"] = s.selected;
  j["start_mode"] = s.start_mode;
  j["auto_update"] = s.auto_update;
  j["ram_mb"] = s.ram_mb;
  j["width"] = s.width;
  j["height"] = s.height;
  j["fullscreen"] = s.fullscreen;
  j["after_launch"] = s.after_launch;
  j["java_path"] = s.java_path;
  j["jvm_args"] = s.jvm_args;
  j["player_name"] = s.player_name;
  j["accent"] = s.accent;
  j["effects"] = s.effects;
  j["language"] = s.language;
  j["xmas"] = s.xmas;
  j["wallpaper"] = s.wallpaper;
  return j;
}

std::string write_settings_json(const Settings& settings) { return to_text(settings_to_json(settings)); }
std::string settings_file_text(const Settings& settings) { return to_text(settings_to_json(settings), 2); }

std::expected<OrderedJson, std::string> save_settings_command(const Settings& settings) {
  auto records = RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  auto lock = lock_settings();
  if (auto saved = save_settings(settings); !saved) return std::unexpected(saved.error());
  return OrderedJson::parse(write_settings_json(read_settings()));
}

}  // namespace kav::core
