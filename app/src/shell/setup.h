#pragma once
// The start-up step that runs once when the window framework's event loop is ready.
#include <expected>
#include <functional>
#include <string>

#include "platform/window.h"
#include "shell/config.h"

namespace kav::shell {

using WindowOpener = std::function<std::expected<void, std::string>(const platform::MainWindow&)>;

// The main window as the configuration describes it.
platform::MainWindow main_window(const AppConfig& config);

// Opens the main window with `open_window` and prepares the launcher for the UI's first calls.
std::expected<void, std::string> setup(const AppConfig& config, const WindowOpener& open_window);

}  // namespace kav::shell
