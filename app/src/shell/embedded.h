#pragma once
// Files compiled into the program at build time, each brotli-compressed (cmake/embed.cmake).
#include <cstddef>
#include <span>
#include <string_view>

namespace kav::shell {

struct EmbeddedFile {
  std::string_view path;                     // "/index.html", "/img/icon.png", ...
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t size;                          // size of the original file
};

// The web UI: every file of the repository's src/ folder.
std::span<const EmbeddedFile> embedded_ui_files();
// The window icon ("/128x128.png").
std::span<const EmbeddedFile> embedded_icons();

}  // namespace kav::shell
