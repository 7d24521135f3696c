#pragma once
// What the main window's two local schemes serve: app://localhost/ gives the embedded UI files,
// asset://localhost/ gives files from the instances' screenshots folders. Every response carries
// the configuration's Content-Security-Policy.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "shell/embedded.h"

namespace kav::shell {

// The MIME type that a file is served with, by its extension ("application/octet-stream" else).
std::string mime_type(std::string_view path);

// The original bytes of an embedded file, or nothing when its stream is damaged.
std::optional<std::string> decode_embedded(const EmbeddedFile& file);

// The absolute path named by an asset URL ("asset://localhost/" + the percent-encoded path),
// or nothing when the URL is not of that form.
std::optional<std::filesystem::path> asset_url_path(std::string_view uri);

platform::WebResponse serve_app(std::span<const EmbeddedFile> files, std::string_view csp, std::string_view uri);
platform::WebResponse serve_asset(const std::filesystem::path& instances, std::string_view csp,
                                  std::string_view uri);

}  // namespace kav::shell
