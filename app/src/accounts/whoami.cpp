#include "accounts/whoami.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "accounts/store.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"

namespace kav::accounts {
namespace {

namespace fs = std::filesystem;

// Only the start of a log is searched: the game names the player early, and logs grow large.
constexpr std::size_t log_search_limit = 256 * 1024;
constexpr std::string_view marker = "Setting user: ";

OrderedJson reply(std::optional<std::string> name, bool detected) {
  OrderedJson j = OrderedJson::object();
  j["name"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
  j["detected"] = detected;
  return j;
}

struct Log {
  fs::path path;
  fs::file_time_type written;
};

// The instances' latest.log files, newest first; equal times keep the listing order.
std::vector<Log> game_logs() {
  std::vector<Log> logs;
  std::error_code ec;
  fs::directory_iterator it(core::instances_dir(), ec);
  if (ec) return logs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path log = it->path() / "logs" / "latest.log";
    std::error_code time_error;
    auto written = fs::last_write_time(log, time_error);
    if (!time_error) logs.push_back({std::move(log), written});
  }
  std::stable_sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) { return a.written > b.written; });
  return logs;
}

}  // namespace

std::optional<std::string> logged_player_name(std::string_view log_start) {
  const std::string text = core::utf8_lossy(log_start.substr(0, log_search_limit));
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const auto at = line.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view piece = line.substr(at + marker.size());
    piece = piece.substr(0, piece.find(marker));
    piece = core::trim_white_space(piece);
    if (core::is_player_name(piece)) return std::string(piece);
  }
  return std::nullopt;
}

std::expected<OrderedJson, std::string> whoami_command() {
  if (auto settings = core::read_settings(); !settings.player_name.empty()) return reply(settings.player_name, false);
  if (auto accounts = load_accounts(); !accounts.empty()) return reply(accounts.front().name, true);
  for (const Log& log : game_logs()) {
    auto start = core::read_file_start(log.path, log_search_limit);
    if (!start) continue;
    if (auto name = logged_player_name(*start)) return reply(std::move(name), true);
  }
  return reply(std::nullopt, true);
}

}  // namespace kav::accounts
