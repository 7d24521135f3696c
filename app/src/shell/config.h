#pragma once
// The launcher's compiled-in application configuration: identity, the web UI's security policy,
// the one asset scope, and the main window.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded.h"

namespace kav::shell {

inline constexpr std::string_view product_name = "Kavelnor Launcher";
inline constexpr std::string_view launcher_version = "2.2.0";
inline constexpr std::string_view app_identifier = "com.kavelnor.launcher";

// Where the UI is served from and which page the main window opens.
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view start_page = "app://localhost/index.html";
inline constexpr std::string_view asset_origin = "asset://localhost";

struct MainWindowConfig {
  std::string label = "main";
  std::string title = std::string(product_name);
  int width = 1240, height = 760;          // logical pixels
  int min_width = 1000, min_height = 640;  // logical pixels
  unsigned char background[4] = {10, 10, 11, 255};
  std::string url = std::string(start_page);
};

struct AppConfig {
  std::string content_security_policy;
  MainWindowConfig main_window;
  std::span<const EmbeddedFile> ui_files;
  std::span<const EmbeddedFile> icons;
};

// The Content-Security-Policy sent with every response of the UI's own schemes. The UI reaches the
// native side only through the window's message handler, which is no URL, so connect-src allows none.
std::string content_security_policy();

// Builds the configuration; all of it is constant.
AppConfig generate_context();

// The one asset scope: a regular file directly inside the "screenshots" folder of an instance.
// Both paths are compared by their real paths (links followed), so "..", links and the like cannot
// lead out of it. `instances` is the instances folder.
bool asset_scope_allows(const std::filesystem::path& instances, const std::filesystem::path& file);

}  // namespace kav::shell
