/*
 * Writes a cape-change signal into every game folder that can run the client mod. game_folders
 * gathers the launcher's own instances and its main game folder, then folders of other launchers
 * that has_client_mod accepts and that are not listed yet. For each one, signal_folder writes the
 * current time into cape-signal.txt and adds the player key to cape-standard.txt through
 * standard_with_key. Every file failure is swallowed, so signal_cape_change has nothing to report.
 */
#include "capes/signal.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "capes/identity.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/native_path.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;

// Caps each folder listing; entries past 500 are left out without notice.
constexpr std::size_t max_subdirs = 500;

// The error_code overload answers false for a missing or unreadable path instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Game folders of other launchers that may hold the client mod, in the order they are tried.
std::vector<fs::path> other_launcher_candidates() {
  // When APPDATA or USERPROFILE is unset, the launchers under it add nothing; candidates are not
  // checked here, game_folders filters them.
  std::vector<fs::path> out;
  const auto add_all = [&](const std::vector<fs::path>& folders) { out.insert(out.end(), folders.begin(), folders.end()); };
  if (auto appdata = platform::env_var("APPDATA")) {
    const fs::path root = platform::path_from_text(*appdata);
    add_all(list_subdirs(root / "ModrinthApp" / "profiles"));
    add_all(list_subdirs(root / "com.modrinth.theseus" / "profiles"));
    for (const auto& instance : list_subdirs(root / "PrismLauncher" / "instances")) {
      // Both spellings are added because either may hold the game; has_client_mod later keeps only
      // the one that has the mod.
      out.push_back(instance / "minecraft");
      out.push_back(instance / ".minecraft");
    }
  }
  if (auto profile = platform::env_var("USERPROFILE"))
    add_all(list_subdirs(platform::path_from_text(*profile) / "curseforge" / "minecraft" / "Instances"));
  return out;
}

std::vector<fs::path> game_folders() {
  // The launcher's own instances and main folder go in unchecked; signal_folder skips those
  // without config/kavelnor or mods.
  std::vector<fs::path> folders = list_subdirs(core::instances_dir());
  folders.push_back(core::minecraft_dir());
  for (auto& candidate : other_launcher_candidates()) {
    if (!has_client_mod(candidate)) continue;
    if (std::find(folders.begin(), folders.end(), candidate) == folders.end()) folders.push_back(std::move(candidate));
  }
  return folders;
}

// The key list with `key` added, or nothing when it already holds the key or cannot be read
// whole (its keys must never be lost to a file that holds only the new one).
std::optional<std::string> standard_with_key(const fs::path& file, std::string_view key) {
  std::string old;
  if (auto text = core::read_file(file, core::small_record_limit)) {
    old = std::move(*text);
  } else if (!text.error().missing()) {
    return std::nullopt;
  }
  std::size_t start = 0;
  // Using <= also visits the last line when it has no trailing newline: "aa\nbb" gives the lines
  // "aa" and "bb".
  while (start <= old.size()) {
    std::size_t end = old.find('\n', start);
    if (end == std::string::npos) end = old.size();
    if (core::trim_white_space(std::string_view(old).substr(start, end - start)) == key) return std::nullopt;
    start = end + 1;
  }
  // Trailing blank lines are cut, so "aa\nbb\n\n" with key "cc" becomes "aa\nbb\ncc\n" and blanks
  // do not pile up.
  std::string text(core::trim_white_space_end(old));
  if (!text.empty()) text += '\n';
  text += key;
  text += '\n';
  return text;
}

void signal_folder(const fs::path& folder, std::string_view key, const std::string& signal) {
  const fs::path config = folder / "config" / "kavelnor";
  // A folder with neither config/kavelnor nor mods does not run the client mod and gets no files.
  if (!is_folder(config) && !is_folder(folder / "mods")) return;
  if (!core::create_folders(config)) (void)core::write_file_replace(config / "cape-signal.txt", signal);
  // The signal is written even when the key is already listed; only the key list is left alone
  // then.
  auto standard = standard_with_key(config / "cape-standard.txt", key);
  if (!standard) return;
  if (!core::create_folders(config)) (void)core::write_file_replace(config / "cape-standard.txt", *standard);
}

}  // namespace

std::vector<fs::path> list_subdirs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return out;
  // The loop stops at the cap or on an increment error; symlink_status keeps links to folders out
  // of the list.
  for (const fs::directory_iterator end; it != end && out.size() < max_subdirs; it.increment(error)) {
    std::error_code entry_error;
    const auto status = it->symlink_status(entry_error);
    // An entry whose status cannot be read is skipped while the listing goes on.
    if (!entry_error && fs::is_directory(status)) out.push_back(it->path());
    if (error) break;
  }
  return out;
}

bool has_client_mod(const fs::path& folder) {
  // An existing config/kavelnor folder is enough; otherwise mods is searched case-blind, so
  // "Kavelnor-Fabric.JAR" counts.
  if (is_folder(folder / "config" / "kavelnor")) return true;
  std::error_code error;
  fs::directory_iterator it(folder / "mods", error);
  if (error) return false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    const std::string name = core::to_lower(platform::path_text(it->path().filename()));
    if (name.starts_with("kavelnor-") && name.ends_with(".jar")) return true;
    if (error) break;
  }
  return false;
}

void signal_cape_change(std::string_view key) {
  if (!is_lower_hex(key, 32)) return;
  // Unix time in milliseconds plus a newline, the same text for every folder.
  const std::string signal = std::to_string(platform::unix_millis()) + "\n";
  for (const auto& folder : game_folders()) signal_folder(folder, key, signal);
}

}  // namespace kav::capes
