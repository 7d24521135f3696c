#include "shell/shell_commands.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "accounts/store.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/settings.h"
#include "install/instance.h"
#include "platform/memory.h"
#include "platform/native_path.h"
#include "platform/opener.h"
#include "play/official.h"
#include "shell/config.h"
#include "shell/recycle.h"

namespace kav::shell {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string_view german) { return std::unexpected(core::tr(german)); }

// Decodes one UTF-8 code point at `i` and moves past it; nothing for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t extra = 0;
  char32_t cp = 0;
  if (b < 0x80) {
    cp = b;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + extra >= s.size()) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool ends_with_report_extension(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".txt" || tail == ".log";
}

// True when `inner`'s components begin with all of `outer`'s.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty element of a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 8> instance_subfolders = {
    "mods", "logs", "saves", "config", "shaderpacks", "screenshots", "resourcepacks", "crash-reports"};

}  // namespace

bool is_openable_link(std::string_view url) {
  if (url.size() < 8 || url.size() > 2048 || !url.starts_with("https://")) return false;
  for (std::size_t i = 0; i < url.size();) {
    auto cp = next_code_point(url, i);
    if (!cp) return false;
    if (*cp < 32 || (*cp >= 127 && *cp <= 159) || is_white_space(*cp)) return false;
    switch (*cp) {
      case '"': case '<': case '>': case '`': case '^': case '|': case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

CommandResult get_state(const AppState& state) {
  OrderedJson reply = OrderedJson::object();
  reply["settings"] = core::settings_to_json(core::read_settings());
  reply["dev"] = false;
  reply["direct"] = "ready";

  OrderedJson official = nullptr;
  if (auto found = play::find_official_launcher())
    official = std::holds_alternative<platform::OfficialStoreApp>(*found) ? "store" : "exe";
  reply["official"] = official;

  OrderedJson game = nullptr;
  if (auto running = state.running_game()) {
    game = OrderedJson::object();
    game["pid"] = running->pid;
    game["mc"] = running->mc;
  }
  reply["game"] = game;
  reply["busy"] = state.busy.load();

  std::uint32_t system_ram = 8192;
  if (auto bytes = platform::total_memory_bytes()) system_ram = static_cast<std::uint32_t>(*bytes / 1048576);
  reply["system_ram"] = system_ram;
  reply["launcher_version"] = launcher_version;

  OrderedJson account = nullptr;
  if (auto list = accounts::load_accounts(); !list.empty())
    account = accounts::account_info_json(accounts::account_info(list.front()));
  reply["account"] = account;
  reply["root"] = platform::path_text(core::launcher_home());
  return reply;
}

CommandResult remove_instance(const AppState& state, std::string_view mc) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(valid.error());
  if (auto running = state.running_game_version(); running && *running == mc)
    return fail("Schließ zuerst Minecraft.");
  if (auto moved = move_to_recycle_bin(core::instance_dir(mc)); !moved) return std::unexpected(moved.error());
  return OrderedJson(nullptr);
}

CommandResult open_folder(const std::optional<std::string>& mc, std::string_view which) {
  fs::path folder;
  if (!mc) {
    if (which == "root")
      folder = core::launcher_home();
    else if (which == "instances")
      folder = core::instances_dir();
    else
      return fail("Unbekannter Ordner");
  } else {
    if (auto valid = install::check_version_arg(*mc); !valid) return std::unexpected(valid.error());
    folder = core::instance_dir(*mc);
    bool subfolder = std::find(instance_subfolders.begin(), instance_subfolders.end(), which) != instance_subfolders.end();
    if (subfolder)
      folder /= platform::path_from_text(which);
    else if (which != "game")
      return fail("Unbekannter Ordner");
  }
  if (auto error = core::create_folders(folder)) return std::unexpected(core::os_error_text(error));
  if (auto opened = platform::opener().open_folder(folder); !opened) return std::unexpected(opened.error());
  return OrderedJson(nullptr);
}

CommandResult open_file(std::string_view path) {
  if (!is_local_absolute_path(path) || !ends_with_report_extension(path))
    return fail("Nur Berichte und Logs lassen sich öffnen");
  std::error_code ec;
  fs::path file = fs::canonical(platform::path_from_text(path), ec);
  if (ec) return fail("Datei liegt nicht im Spielordner");
  fs::path instances = fs::canonical(core::instances_dir(), ec);
  if (ec || !lies_inside(file, instances) || file == instances) return fail("Datei liegt nicht im Spielordner");
  // The file that opens is the one checked: a link named .txt must not lead to anything else.
  if (!ends_with_report_extension(platform::path_text(file)) || !fs::is_regular_file(file, ec))
    return fail("Nur Berichte und Logs lassen sich öffnen");
  if (auto opened = platform::opener().open_text_file(file); !opened) return std::unexpected(opened.error());
  return OrderedJson(nullptr);
}

CommandResult open_url(std::string_view url) {
  if (!is_openable_link(url)) return fail("Ungültiger Link");
  if (auto opened = platform::opener().open_url(std::string(url)); !opened) return std::unexpected(opened.error());
  return OrderedJson(nullptr);
}

CommandResult open_minecraft_launcher() {
  auto found = play::find_official_launcher();
  if (!found) return std::unexpected(play::official_not_installed_message());
  if (auto opened = play::open_official_launcher(*found); !opened) return std::unexpected(opened.error());
  return OrderedJson(nullptr);
}

}  // namespace kav::shell
