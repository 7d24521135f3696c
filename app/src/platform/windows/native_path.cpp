#include "platform/native_path.h"

#include "platform/windows/wide.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kav::platform {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return win::narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win::widen(text)); }

std::string path_key(const std::filesystem::path& path) {
  const std::wstring& units = path.native();
  std::string text = path_text(path);
  // The text names the path as it is unless a lone surrogate became U+FFFD on the way.
  if (!text.starts_with('?') && win::widen(text) == units) return text;
  std::string key = "?";
  for (const wchar_t unit : units) {
    const auto u = static_cast<unsigned>(static_cast<std::uint16_t>(unit));
    for (int shift = 12; shift >= 0; shift -= 4) key += hex_digits[(u >> shift) & 15];
  }
  return key;
}

std::optional<std::filesystem::path> path_of_key(std::string_view text) {
  if (!text.starts_with('?') || text.size() < 5 || (text.size() - 1) % 4 != 0) return std::nullopt;
  std::wstring units;
  for (std::size_t i = 1; i < text.size(); i += 4) {
    unsigned unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hex_value(text[i + k]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    if (unit == 0) return std::nullopt;
    units += static_cast<wchar_t>(unit);
  }
  return std::filesystem::path(std::move(units));
}

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), win::widen(mode).c_str());
}

}  // namespace kav::platform
