#include "play/direct.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/direct/library_rules.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "shell/config.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

std::atomic<std::chrono::milliseconds::rep> start_file_lifetime{20'000};

// Argument files of started games not yet removed; the program's end removes them too. Made once
// and never destroyed: a remover thread still waiting may wake while the process ends, after the
// destructors of statics have run.
struct PendingFiles {
  std::mutex mutex;
  std::set<fs::path> files;
};
PendingFiles& pending() {
  static auto* pending = new PendingFiles;
  return *pending;
}

void delete_later(fs::path path, std::chrono::milliseconds after) {
  std::this_thread::sleep_for(after);
  auto& [mutex, files] = pending();
  std::lock_guard lock(mutex);
  std::error_code ignored;
  fs::remove(path, ignored);
  files.erase(path);
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    if (core::is_white_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string quote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

TemplateMap template_map(const platform::TargetPlatform& target, std::string_view mc,
                         const install::LaunchPlan& plan, const core::Settings& settings, const GameLogin& login,
                         const fs::path& natives) {
  std::string classpath;
  for (const fs::path& entry : plan.classpath) {
    if (!classpath.empty()) classpath += target.classpath_separator;
    classpath += platform::path_text(entry);
  }
  return TemplateMap{
      {"natives_directory", platform::path_text(natives)},
      {"launcher_name", "KavelnorLauncher"},
      {"launcher_version", std::string(shell::launcher_version)},
      {"classpath", classpath},
      {"classpath_separator", std::string(target.classpath_separator)},
      {"library_directory", platform::path_text(core::libraries_dir())},
      {"auth_player_name", login.name},
      {"version_name", plan.version_id},
      {"game_directory", platform::path_text(core::instance_dir(mc))},
      {"assets_root", platform::path_text(core::assets_dir())},
      {"assets_index_name", plan.asset_index_id},
      {"auth_uuid", login.uuid},
      {"auth_access_token", login.access_token},
      {"clientid", ""},
      {"auth_xuid", login.xuid},
      {"user_type", login.user_type},
      {"version_type", "Kavelnor"},
      {"resolution_width", std::to_string(settings.width)},
      {"resolution_height", std::to_string(settings.height)},
  };
}

fs::path natives_dir(std::string_view mc) { return core::meta_dir() / "natives" / platform::path_from_text(mc); }

}  // namespace

std::vector<std::string> collect_arguments(const platform::TargetPlatform& target,
                                           const std::vector<install::Arg>& args, bool has_custom_resolution) {
  std::vector<std::string> out;
  for (const install::Arg& arg : args) {
    if (const auto* plain = std::get_if<install::Plain>(&arg)) {
      out.push_back(plain->text);
      continue;
    }
    const auto& ruled = std::get<install::Ruled>(arg);
    if (!install::rules_allow(target, ruled.rules, has_custom_resolution)) continue;
    if (const auto* one = std::get_if<std::string>(&ruled.value)) {
      out.push_back(*one);
    } else {
      const auto& many = std::get<std::vector<std::string>>(ruled.value);
      out.insert(out.end(), many.begin(), many.end());
    }
  }
  return out;
}

std::vector<std::string> substitute_placeholders(std::vector<std::string> texts, const TemplateMap& values) {
  for (std::string& text : texts) {
    for (const auto& [key, value] : values) {
      const std::string placeholder = "${" + key + "}";
      for (std::size_t at = text.find(placeholder); at != std::string::npos;
           at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    }
  }
  return texts;
}

std::vector<std::string> build_arguments(const platform::TargetPlatform& target, std::string_view mc,
                                         const install::LaunchPlan& plan, const core::Settings& settings,
                                         const GameLogin& login, const std::optional<std::string>& join) {
  const TemplateMap values = template_map(target, mc, plan, settings, login, natives_dir(mc));
  const bool custom_resolution = !settings.fullscreen;
  std::vector<std::string> args{
      "-Xmx" + std::to_string(std::max<std::uint32_t>(settings.ram_mb, 1024)) + "M",
      "-Xms1024M",
      "-XX:+UnlockExperimentalVMOptions",
      "-XX:+UseG1GC",
      "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20",
      "-XX:MaxGCPauseMillis=50",
      "-XX:G1HeapRegionSize=32M",
      "-Dstdout.encoding=UTF-8",
      "-Dstderr.encoding=UTF-8",
  };
  auto append = [&args](std::vector<std::string> more) {
    args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  append(split_white_space(settings.jvm_args));
  append(substitute_placeholders(collect_arguments(target, plan.jvm_arguments, custom_resolution), values));
  args.push_back(plan.main_class);
  append(substitute_placeholders(collect_arguments(target, plan.game_arguments, custom_resolution), values));
  if (settings.fullscreen) args.push_back("--fullscreen");
  if (join) {
    args.push_back("--quickPlayMultiplayer");
    args.push_back(*join);
  }
  return args;
}

std::string argument_file_text(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += quote(arg) + "\n";
  return text;
}

std::expected<std::uint32_t, std::string> launch_direct(const platform::TargetPlatform& target, std::string_view mc,
                                                        const install::LaunchPlan& plan,
                                                        const core::Settings& settings, const GameLogin& login,
                                                        const std::optional<std::string>& join,
                                                        std::function<void()> ended) {
  (void)core::create_folders(natives_dir(mc));
  const std::vector<std::string> args = build_arguments(target, mc, plan, settings, login, join);

  const fs::path instance = core::instance_dir(mc);
  const fs::path logs = instance / "logs";
  if (auto failed = core::create_folders(logs)) return std::unexpected(core::os_error_text(failed));
  auto output = platform::open_game_output(logs / "launcher-output.log");
  if (!output) return std::unexpected(output.error());

  // The file holds the access token: readable by its owner alone.
  const fs::path args_file = instance / "launch.args";
  auto written = core::write_file_replace(args_file, platform::argument_file_bytes(argument_file_text(args)),
                                          core::WriteOptions{.owner_only = true});
  if (!written)
    return std::unexpected(core::fill_placeholder(core::tr("Startdatei nicht schreibbar: {error}"), "{error}",
                                                  core::os_error_text(written.error())));

  auto pid = platform::start_game_process(plan.java_exe, {"@" + platform::path_text(args_file)}, instance, std::move(*output),
                                          std::move(ended));
  if (!pid) {
    std::error_code ignored;
    fs::remove(args_file, ignored);
    return std::unexpected(
        core::fill_placeholder(core::tr("Java ließ sich nicht starten: {error}"), "{error}", pid.error()));
  }
  {
    auto& [mutex, files] = pending();
    std::lock_guard lock(mutex);
    files.insert(args_file);
  }
  std::thread(delete_later, args_file, std::chrono::milliseconds(start_file_lifetime.load())).detach();
  return *pid;
}

void remove_pending_start_files() {
  auto& [mutex, files] = pending();
  std::lock_guard lock(mutex);
  for (const fs::path& path : files) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  files.clear();
}

ScopedStartFileLifetime::ScopedStartFileLifetime(std::chrono::milliseconds lifetime)
    : previous_(start_file_lifetime.exchange(lifetime.count())) {}

ScopedStartFileLifetime::~ScopedStartFileLifetime() { start_file_lifetime.store(previous_.count()); }

}  // namespace kav::play
