#pragma once
// The start-up step that runs once when the window framework's event loop is ready.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/window.h"
#include "shell/config.h"

namespace kav::shell {

using WindowOpener = std::function<std::expected<void, std::string>(const platform::MainWindow&)>;

// The main window as the configuration describes it.
platform::MainWindow main_window(const AppConfig& config);

// The font families that the page's style sheet names before its generic ones (the Windows
// interface and console fonts).
std::vector<std::string> page_first_choice_fonts();

// Deletes a "launch.args" that an earlier run left in an instance folder. Nothing here fails:
// a missing instances folder, plain files and unreadable entries are passed over.
void remove_leftover_launch_args(const std::filesystem::path& instances);

// The folders the launcher writes its files in: the home, its caches and game files, each instance
// with its content and configuration folders, and the game folder's records. Reads no folder.
std::vector<core::WrittenFolder> written_folders();

// Opens the main window with `open_window`, applies the stored UI language, removes leftover
// start files and cape pictures that no index entry names, has the stale temporary files of cut-off
// writes removed in the background, and then calls `start_game_watcher` (which starts the watcher thread).
std::expected<void, std::string> setup(const AppConfig& config, const WindowOpener& open_window,
                                       const std::function<void()>& start_game_watcher = {});

}  // namespace kav::shell
