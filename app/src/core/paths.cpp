#include "core/paths.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/env.h"

namespace kav::core {
namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes come back as themselves and one byte long,
// which the callers then judge like any other character.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {b, 1};
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The stem without trailing white space of any kind.
std::string_view trim_white_space_end(std::string_view s) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = next_code_point(s, i);
    i += len;
    if (!is_unicode_white_space(cp)) keep = i;
  }
  return s.substr(0, keep);
}

bool is_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (upper == name) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

std::filesystem::path launcher_home() { return platform::appdata_dir() / ".kavelnor"; }
std::filesystem::path minecraft_dir() { return platform::appdata_dir() / ".minecraft"; }
std::filesystem::path cache_dir() { return launcher_home() / "cache"; }
std::filesystem::path instances_dir() { return launcher_home() / "instances"; }
std::filesystem::path instance_dir(std::string_view mc) { return instances_dir() / std::filesystem::path(mc); }
std::filesystem::path mods_dir(std::string_view mc) { return instance_dir(mc) / "mods"; }
std::filesystem::path meta_dir() { return launcher_home() / "meta"; }
std::filesystem::path libraries_dir() { return meta_dir() / "libraries"; }
std::filesystem::path assets_dir() { return meta_dir() / "assets"; }
std::filesystem::path versions_dir() { return meta_dir() / "versions"; }
std::filesystem::path capes_dir() { return launcher_home() / "capes"; }

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name == "." || name == ".." || name.find("..") != std::string_view::npos) return false;
  if (name.front() == ' ' || name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = next_code_point(name, i);
    i += len;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    switch (cp) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
      default:
        break;
    }
  }
  std::string_view stem = name.substr(0, name.find('.'));
  return !is_device_name(trim_white_space_end(stem));
}

}  // namespace kav::core
