#include "play/official.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/encoding.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "install/fabric.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/native_path.h"
#include "platform/spawn.h"
#include "shell/embedded.h"
#include "shell/web_assets.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

std::string cannot_write(const fs::path& path, const std::error_code& error) {
  return core::fill_placeholder(
      core::fill_placeholder(core::tr("{path} nicht schreibbar: {error}"), "{path}", platform::path_text(path)), "{error}",
      core::os_error_text(error));
}

std::string damaged_profiles_message() {
  return core::tr(
      "Die Datei launcher_profiles.json des Minecraft Launchers ist beschädigt. Öffne den Minecraft Launcher einmal "
      "und versuch es dann nochmal.");
}

// The launcher's icon as the official launcher shows it beside the profile.
std::string profile_icon() {
  for (const shell::EmbeddedFile& file : shell::embedded_icons()) {
    if (auto png = shell::decode_embedded(file)) return core::png_data_url(*png);
  }
  return core::png_data_url("");
}

std::string java_options(const core::Settings& settings) {
  std::string text = "-Xmx" + std::to_string(std::max<std::uint32_t>(settings.ram_mb, 1024)) +
                     "M -XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
                     "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";
  std::string word;
  auto flush = [&] {
    if (!word.empty()) text += " " + word;
    word.clear();
  };
  std::string_view words = settings.jvm_args;
  for (std::size_t i = 0; i < words.size();) {
    auto [cp, len] = core::code_point_at(words, i);
    if (core::is_white_space(cp))
      flush();
    else
      word.append(words.substr(i, len));
    i += len;
  }
  flush();
  return text;
}

// launcher_profiles.json as it is, a fresh one when there is none, or the damaged-file message
// (also for a file that is there but cannot be read: starting afresh would drop its profiles).
std::expected<Json, std::string> read_launcher_profiles(const fs::path& path, bool& existed) {
  // Profiles may carry their pictures as data; past this bound the file counts as damaged.
  constexpr std::uint64_t profiles_limit = 16 * 1024 * 1024;
  auto bytes = core::read_file(path, profiles_limit);
  existed = bytes.has_value();
  if (!bytes) {
    if (bytes.error().missing()) return Json{{"profiles", Json::object()}, {"settings", Json::object()}, {"version", 3}};
    return std::unexpected(damaged_profiles_message());
  }
  // Written back with two spaces per level: a file nested a thousand deep would be rewritten a
  // thousand times larger, and its writer recurses once per level. No launcher nests that deep.
  if (!core::strict::within_depth_limit(*bytes)) return std::unexpected(damaged_profiles_message());
  Json root = Json::parse(*bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected(damaged_profiles_message());
  return root;
}

}  // namespace

std::string official_not_installed_message() {
  return core::tr(
      "Der offizielle Minecraft Launcher ist nicht installiert. Lade ihn auf minecraft.net herunter und melde dich "
      "dort einmal an.");
}

std::optional<OfficialLauncher> find_official_launcher() { return platform::locate_official_launcher(); }

std::expected<void, std::string> open_official_launcher(const OfficialLauncher& launcher) {
  platform::ProgramCall call;
  if (const auto* program = std::get_if<platform::OfficialProgram>(&launcher)) {
    call.program = program->path;
  } else {
    call.program = "explorer.exe";
    call.args = {std::string("shell:AppsFolder\\") + store_package_family + "!Minecraft"};
  }
  auto started = platform::start_program(call);
  if (!started)
    return std::unexpected(
        core::fill_placeholder(core::tr("Der Minecraft Launcher ließ sich nicht öffnen: {error}"), "{error}",
                               started.error()));
  return {};
}

fs::path official_version_path(std::string_view mc) {
  const std::string id = "kavelnor-" + std::string(mc);
  return core::minecraft_dir() / "versions" / platform::path_from_text(id) / platform::path_from_text(id + ".json");
}

std::expected<void, std::string> write_json_atomic(const fs::path& path, const Json& value) {
  const fs::path dir = path.parent_path();
  if (auto failed = core::create_folders(dir))
    return std::unexpected(core::fill_placeholder(
        core::fill_placeholder(core::tr("Ordner {dir} nicht anlegbar: {error}"), "{dir}", platform::path_text(dir)), "{error}",
        core::os_error_text(failed)));
  // No second try in place when the rename fails: a write cut short there would leave the official
  // launcher a broken file, where the failed rename left it the whole old one.
  if (auto written = core::write_file_replace(path, to_text(value, 2), {.temporary_suffix = ".kavelnor-tmp"}); !written)
    return std::unexpected(cannot_write(path, written.error()));
  return {};
}

std::string official_time_text(std::uint64_t unix_millis) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(unix_millis)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u" "T%02d:%02d:%02lld.%03lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
  return text;
}

std::expected<void, std::string> write_official_profiles(std::string_view mc, std::string_view fabric_loader,
                                                         const core::Settings& settings) {
  auto profile = install::load_fabric_profile(mc, fabric_loader);
  if (!profile) return std::unexpected(profile.error());
  const bool matches = profile->is_object() && profile->contains("inheritsFrom") &&
                       (*profile)["inheritsFrom"].is_string() && (*profile)["inheritsFrom"] == mc;
  if (!matches)
    return std::unexpected(core::fill_placeholder(core::tr("Fabric-Profil passt nicht zu Minecraft {mc}"), "{mc}", mc));
  const std::string id = "kavelnor-" + std::string(mc);
  (*profile)["id"] = id;
  const fs::path version_file = official_version_path(mc);
  if (auto written = write_json_atomic(version_file, *profile); !written) return written;

  fs::path jar = version_file;
  jar.replace_extension(".jar");
  std::error_code ec;
  // Only a placeholder: whatever stands under the name already is left as it is.
  if (auto failed = platform::create_new_empty_file(jar); failed && failed != std::errc::file_exists)
    return std::unexpected(cannot_write(jar, failed));

  const fs::path profiles_file = core::minecraft_dir() / "launcher_profiles.json";
  // Another launcher may file its own start into the same list at the same time.
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  bool existed = false;
  auto root = read_launcher_profiles(profiles_file, existed);
  if (!root) return std::unexpected(root.error());

  const fs::path backup = core::minecraft_dir() / "launcher_profiles.kavelnor-backup.json";
  if (existed && !fs::exists(backup, ec)) {
    // Made once and never again, so it must never exist half made.
    if (auto copied = core::copy_file_replace(profiles_file, backup, ".kavelnor-tmp"); !copied)
      return std::unexpected(core::fill_placeholder(core::tr("Sicherung von launcher_profiles.json fehlgeschlagen: {error}"),
                                                    "{error}", core::os_error_text(copied.error())));
  }

  const std::string now = official_time_text(platform::unix_millis());
  Json& profiles = (*root)["profiles"];
  if (!profiles.is_object()) profiles = Json::object();
  Json& entry = profiles["kavelnor"];
  if (!entry.is_object()) entry = Json{{"created", now}};
  entry["name"] = "Kavelnor " + std::string(mc);
  entry["type"] = "custom";
  entry["icon"] = profile_icon();
  entry["lastVersionId"] = id;
  entry["gameDir"] = platform::path_text(core::instance_dir(mc));
  entry["javaArgs"] = java_options(settings);
  entry["lastUsed"] = now;
  if (settings.fullscreen)
    entry.erase("resolution");
  else
    entry["resolution"] = Json{{"width", settings.width}, {"height", settings.height}};
  const std::string java_dir(core::trim_white_space(settings.java_path));
  if (java_dir.empty())
    entry.erase("javaDir");
  else
    entry["javaDir"] = java_dir;
  return write_json_atomic(profiles_file, *root);
}

}  // namespace kav::play
