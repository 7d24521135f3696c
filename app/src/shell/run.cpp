#include "shell/run.h"

#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "platform/window.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/setup.h"
#include "shell/state.h"
#include "shell/web_assets.h"

namespace kav::shell {
namespace {

// Events of the native side go to the main window's page.
class WindowEvents final : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override { platform::emit_event(event, payload); }
};

}  // namespace

void run() {
  static AppState state;
  static WindowEvents events;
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
  app.setup = [] { return setup(config, platform::open_main_window); };

  auto status = platform::run_web_app(std::move(app));
  if (!status) {
    std::fprintf(stderr, "Kavelnor Launcher konnte nicht starten: %s\n", status.error().c_str());
    std::exit(101);
  }
  // No clean-up at the end: detached command threads may still be inside libraries whose exit
  // handlers would pull the ground from under them.
  std::fflush(nullptr);
  std::_Exit(*status);
}

}  // namespace kav::shell
