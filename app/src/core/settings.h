#pragma once
// The user's settings: one record in settings.json in the launcher home, read afresh by every
// user through `read_settings` (defaults and repairs applied) and written whole by
// `save_settings`. Every read-modify-write in the process holds `lock_settings()`, so two writers
// never undo each other's change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::core {

struct Settings {
  std::string selected;
  std::string start_mode = "direct";
  bool auto_update = true;
  std::uint32_t ram_mb = 2048;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool fullscreen = false;
  std::string after_launch = "minimize";
  std::string java_path;
  std::string jvm_args;
  std::string player_name;
  std::string accent;
  bool effects = true;
  std::string language;
  std::string xmas = "auto";
  std::string wallpaper;

  bool operator==(const Settings&) const = default;
};

std::filesystem::path settings_path();

// The defaults; the memory default comes from the installed memory.
Settings default_settings();
// The stored settings, repaired; defaults when the file is missing or unreadable as a whole.
Settings read_settings();
// Refuses a bad Java path or bad Java options, otherwise writes the record exactly as given.
// Fails with one translated message (or the bare system text when the folder cannot be made).
std::expected<void, std::string> save_settings(const Settings& settings);
// Stores the version the launch starts; failures are dropped.
void set_selected_version(std::string_view mc);

// Held across a read-modify-write of settings.json (re-entrant on one thread).
std::unique_lock<std::recursive_mutex> lock_settings();

// 1 to 16 bytes of ASCII letters, digits and "_".
bool is_player_name(std::string_view name);

// The 16 keys in declaration order.
OrderedJson settings_to_json(const Settings& settings);
std::string write_settings_json(const Settings& settings);  // compact
std::string settings_file_text(const Settings& settings);   // pretty, as stored

// A JSON object read by the file's key rules: absent keys take the defaults, present keys must
// have their field's type.
std::expected<Settings, std::string> settings_from_value(const Json& value);
std::expected<Settings, std::string> settings_from_text(std::string_view text);

// Command save_settings: saves the record and answers it as read back.
std::expected<OrderedJson, std::string> save_settings_command(const Settings& settings);

}  // namespace kav::core
