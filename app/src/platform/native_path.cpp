#include "platform/native_path.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// The key of a path, alike on both systems: its own units in hex, each as wide as a unit is.
namespace kav::platform {
namespace {

using Unit = std::filesystem::path::value_type;
constexpr std::size_t unit_digits = 2 * sizeof(Unit);
constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the bytes are UTF-8 as JSON text carries it: no overlong form, no surrogate, nothing
// beyond U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    const auto second = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string path_key(const std::filesystem::path& path) {
  std::string text = path_text(path);
  // The text names the path as it is unless it lost something on the way: bytes that are no UTF-8
  // (Linux) or a lone surrogate that became U+FFFD (Windows).
  if (!text.starts_with('?') && is_utf8(text) && path_from_text(text).native() == path.native()) return text;
  std::string key = "?";
  for (const Unit unit : path.native()) {
    const auto u = static_cast<std::make_unsigned_t<Unit>>(unit);
    for (std::size_t digit = unit_digits; digit-- > 0;) key += hex_digits[(u >> (4 * digit)) & 15];
  }
  return key;
}

std::optional<std::filesystem::path> path_of_key(std::string_view text) {
  if (!text.starts_with('?') || text.size() < 1 + unit_digits || (text.size() - 1) % unit_digits != 0)
    return std::nullopt;
  std::filesystem::path::string_type units;
  for (std::size_t i = 1; i < text.size(); i += unit_digits) {
    unsigned unit = 0;
    for (std::size_t k = 0; k < unit_digits; ++k) {
      const int digit = hex_value(text[i + k]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    if (unit == 0) return std::nullopt;
    units += static_cast<Unit>(unit);
  }
  return std::filesystem::path(std::move(units));
}

}  // namespace kav::platform
