#pragma once
// The pictures the game saved in the instances' "screenshots" folders: listing them newest
// first, deleting one to the recycle bin, showing one in the file manager.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::play {

struct ScreenshotEntry {
  std::string mc;
  std::string name;  // as listed; bytes that are not UTF-8 replaced by U+FFFD
  std::string path;  // display text
  std::uint64_t time = 0;  // last write, Unix seconds
};

// The picture (mc, name) addresses, or "Ungültige Version" / "Ungültiger Dateiname".
std::expected<std::filesystem::path, std::string> screenshot_path(std::string_view mc, std::string_view name);

std::vector<ScreenshotEntry> list_screenshots();

// Commands.
std::expected<OrderedJson, std::string> screenshots_list();
std::expected<OrderedJson, std::string> screenshot_delete(std::string_view mc, std::string_view name);
std::expected<OrderedJson, std::string> screenshot_reveal(std::string_view mc, std::string_view name);

}  // namespace kav::play
