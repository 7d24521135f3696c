#include "shell/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/paths.h"
#include "platform/window.h"
#include "play/direct.h"
#include "play/watch_loop.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/setup.h"
#include "shell/state.h"
#include "shell/web_assets.h"

namespace kav::shell {
namespace {

// Events of the native side go to the main window's page. A game's log lines may be dropped when
// the page falls behind (the console then says how many); nothing else may.
class WindowEvents final : public EventSink {
 public:
  void emit(const std::string& event, const OrderedJson& payload) override {
    platform::emit_event(event, payload, event == "game-log" ? platform::Delivery::MayDrop : platform::Delivery::Always);
  }
};

// The game watcher's view of the application: the shared state, the page and the main window.
class WindowGameHost final : public play::GameHost {
 public:
  WindowGameHost(AppState& state, EventSink& events) : state_(state), events_(events) {}
  AppState& state() override { return state_; }
  EventSink& events() override { return events_; }
  bool has_main_window() override { return platform::main_window_open(); }
  void hide_main_window() override { platform::change_main_window(platform::WindowChange::Hide); }
  void minimize_main_window() override { platform::change_main_window(platform::WindowChange::Minimize); }
  void restore_main_window() override { platform::change_main_window(platform::WindowChange::Restore); }
  void exit(int code) override { platform::exit_app(code); }

 private:
  AppState& state_;
  EventSink& events_;
};

}  // namespace

void run() {
  static AppState state;
  static WindowEvents events;
  static WindowGameHost game_host(state, events);
  static const AppConfig config = generate_context();
  const Context context{&state, &events};

  platform::WebApp app;
  app.serve_app = [](std::string_view uri) {
    return serve_app(config.ui_files, config.content_security_policy, uri);
  };
  app.serve_asset = [](std::string_view uri) {
    return serve_asset(core::instances_dir(), config.content_security_policy, uri);
  };
  app.on_call = [context](std::string_view name, Json args, platform::CallReply reply) {
    return dispatch_command(command_table(), context, name, std::move(args), std::move(reply));
  };
  app.not_found = [](std::string_view name) { return command_not_found_message(name); };
  app.first_choice_fonts = page_first_choice_fonts();
  app.setup = [] { return setup(config, platform::open_main_window, [] { play::start_watcher_thread(game_host); }); };

  auto status = platform::run_web_app(std::move(app));
  if (!status) {
    const std::string message = "Kavelnor Launcher konnte nicht starten: " + status.error();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    platform::show_fatal_message(message);
    std::exit(101);
  }
  // The argument files of games started in the last seconds hold the access token.
  play::remove_pending_start_files();
  // No other clean-up at the end: detached command threads may still be inside libraries whose exit
  // handlers would pull the ground from under them.
  std::fflush(nullptr);
  std::_Exit(*status);
}

}  // namespace kav::shell
