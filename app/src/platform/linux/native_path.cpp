#include "platform/native_path.h"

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

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_key(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!bytes.starts_with('?') && is_utf8(bytes)) return bytes;
  std::string key = "?";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    key += hex_digits[b >> 4];
    key += hex_digits[b & 15];
  }
  return key;
}

std::optional<std::filesystem::path> path_of_key(std::string_view text) {
  if (!text.starts_with('?') || text.size() < 3 || text.size() % 2 == 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return std::filesystem::path(std::move(bytes));
}

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace kav::platform
