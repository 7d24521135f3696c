#include "play/launch.h"

#include <utility>
#include <vector>

#include "accounts/store.h"
#include "accounts/token.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "install/client.h"
#include "install/direct/install.h"
#include "install/instance.h"
#include "install/progress.h"
#include "platform/target.h"
#include "play/direct.h"
#include "play/official.h"
#include "play/options.h"
#include "play/servers.h"
#include "play/servers_dat.h"
#include "play/watcher.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace kav::play {
namespace {

// Sets "fullscreen" in options.txt only when it changes; "false" never creates the key.
std::expected<void, std::string> set_fullscreen_option(std::string_view mc, bool fullscreen) {
  const std::string value = fullscreen ? "true" : "false";
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto path = options_path(mc);
  OptionLines options = options_read(path);
  auto current = options_get(options, "fullscreen", ':');
  if (current == value || (!current && !fullscreen)) return {};
  options_set(options, "fullscreen", ':', value);
  return options_write(path, options);
}

std::expected<void, std::string> put_join_server_first(std::string_view mc, const std::string& address) {
  auto known = find_server(load_servers(), address);
  return write_servers_dat(mc, known ? known->name : address, address);
}

// Clears `launched` when the start it marks does not happen, so a game started by hand later is
// not taken for the launcher's.
class LaunchedMark {
 public:
  explicit LaunchedMark(shell::AppState& state) : state_(state) { state_.launched.store(true); }
  ~LaunchedMark() {
    if (!kept_) state_.launched.store(false);
  }
  void keep() { kept_ = true; }

 private:
  shell::AppState& state_;
  bool kept_ = false;
};

// The running-game slot, held for a start from the moment its process is about to exist: the
// watcher finds the game only a pass later, and a second start must not slip in meanwhile.
class GameClaim {
 public:
  static std::optional<GameClaim> take(shell::AppState& state, std::string_view mc) {
    const std::uint64_t number = state.claim_game_start(std::string(mc));
    if (number == 0) return std::nullopt;
    return GameClaim(state, number);
  }
  GameClaim(GameClaim&& other) noexcept : state_(other.state_), number_(std::exchange(other.number_, 0)) {}
  GameClaim& operator=(GameClaim&&) = delete;
  ~GameClaim() {
    if (number_) state_.release_claim(number_);
  }
  std::uint64_t number() const { return number_; }
  // The process exists: the claim stays until the watcher finds the game or the process ends.
  void keep() { number_ = 0; }

 private:
  GameClaim(shell::AppState& state, std::uint64_t number) : state_(state), number_(number) {}
  shell::AppState& state_;
  std::uint64_t number_;
};

std::expected<void, std::string> start_direct(shell::AppState& state, shell::EventSink& events,
                                              const install::ProgressReporter& progress, std::string_view mc,
                                              const install::Installed& installed, const core::Settings& settings,
                                              const std::optional<std::string>& join) {
  LaunchedMark mark(state);
  std::vector<accounts::Account> list = accounts::load_accounts();
  if (list.empty()) return std::unexpected(core::tr("Melde dich zuerst mit deinem Microsoft-Konto an."));
  if (auto refreshed = accounts::refresh_account(list.front()); !refreshed) return refreshed;
  if (auto saved = accounts::save_refreshed_account(list.front()); !saved) return saved;
  const accounts::Account& account = list.front();
  const GameLogin login{account.name, account.uuid, account.mc_token, account.xuid, "msa"};

  auto plan = install::install_direct(platform::host_target(), progress, mc, installed.fabric_loader, settings, false);
  if (!plan) return std::unexpected(plan.error());
  progress(core::tr("Starten"), 1, 1);
  auto claim = GameClaim::take(state, mc);
  if (!claim) return std::unexpected(core::tr("Minecraft läuft schon."));
  const std::uint64_t number = claim->number();
  const std::uint64_t started_at = platform::unix_millis();
  auto ended = [&state, &events, game = std::string(mc), number, started_at] {
    report_unseen_end(state, events, game, number, started_at);
  };
  auto started = launch_direct(platform::host_target(), mc, *plan, settings, login, join, ended);
  if (!started) return std::unexpected(started.error());
  state.fill_claim(number, *started, platform::process_start_time(*started).value_or(0));
  claim->keep();
  mark.keep();
  return {};
}

std::expected<void, std::string> start_official(shell::AppState& state, const install::ProgressReporter& progress,
                                                std::string_view mc, const install::Installed& installed,
                                                const core::Settings& settings, const OfficialLauncher& official) {
  progress(core::tr("Profil"), 0, 1);
  if (auto written = write_official_profiles(mc, installed.fabric_loader, settings); !written) return written;
  progress(core::tr("Profil"), 1, 1);
  LaunchedMark mark(state);
  if (auto opened = open_official_launcher(official); !opened) return opened;
  mark.keep();
  return {};
}

}  // namespace

std::expected<std::string, std::string> launch(shell::AppState& state, shell::EventSink& events, std::string_view mc,
                                               const std::optional<std::string>& join_arg) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(valid.error());
  if (state.running_game_version()) return std::unexpected(core::tr("Minecraft läuft schon."));
  std::optional<std::string> join;
  if (join_arg) {
    auto normalized = normalize_server_address(*join_arg);
    if (!normalized) return std::unexpected(normalized.error());
    join = std::move(*normalized);
  }
  const core::Settings settings = core::read_settings();
  const bool direct = settings.start_mode == "direct";
  std::optional<OfficialLauncher> official;
  if (!direct) {
    official = find_official_launcher();
    if (!official) return std::unexpected(official_not_installed_message());
  }
  auto claim = shell::BusyClaim::claim(state);
  if (!claim) return std::unexpected(core::tr("Es läuft schon eine Installation. Warte kurz."));

  core::set_selected_version(mc);
  const install::ProgressReporter progress(events, std::string(mc));
  auto installed = install::install_client(progress, mc, settings.auto_update, false);
  if (!installed) return std::unexpected(installed.error());
  if (auto set = set_fullscreen_option(mc, settings.fullscreen); !set) return std::unexpected(set.error());
  if (join) {
    if (auto put = put_join_server_first(mc, *join); !put) return std::unexpected(put.error());
  }
  if (direct) {
    if (auto started = start_direct(state, events, progress, mc, *installed, settings, join); !started)
      return std::unexpected(started.error());
    return "direct";
  }
  if (auto started = start_official(state, progress, mc, *installed, settings, *official); !started)
    return std::unexpected(started.error());
  return "official";
}

shell::Result launch_command(const shell::Args& args) {
  auto mode = launch(args.state(), args.events(), args.text("mc"), args.optional_text("join"));
  if (!mode) return std::unexpected(std::move(mode.error()));
  return OrderedJson(*mode);
}

}  // namespace kav::play
