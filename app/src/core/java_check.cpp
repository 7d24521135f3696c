#include "core/java_check.h"

#include <array>
#include <vector>

#include "core/i18n.h"
#include "core/text.h"

namespace kav::core {
namespace {

bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = code_point_at(s, i);
    if (is_control(cp)) return true;
    i += len;
  }
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Fragments of names that could make Java load, write or run something chosen by the text.
constexpr std::array<std::string_view, 16> option_fragments = {
    "onerror", "onoutofmemory", "file",  "path", "command", "dir",    "archive", "record",
    "flags",   "crac",          "agent", "log",  "dump",    "replay", "aot",     "options"};
constexpr std::array<std::string_view, 20> property_fragments = {
    "library", "path",   "class", "agent", "security", "policy", "loader",  "config", "codebase", "mods",
    "jna",     "attach", "jndi",  "rmi",   "script",   "exec",   "command", "home",   "dir",      "url"};

template <std::size_t N>
bool holds_fragment(std::string_view name, const std::array<std::string_view, N>& fragments) {
  std::string lower = ascii_lower(name);
  for (auto fragment : fragments) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  return false;
}

bool is_size_option(std::string_view arg) {
  for (std::string_view prefix : {"-Xmx", "-Xms", "-Xss", "-Xmn"}) {
    if (!arg.starts_with(prefix)) continue;
    std::string_view size = arg.substr(prefix.size());
    if (!size.empty() && std::string_view("kKmMgG").find(size.back()) != std::string_view::npos) size.remove_suffix(1);
    return !size.empty() && size.size() <= 7 && all_of(size, is_ascii_digit);
  }
  return false;
}

bool is_xx_option(std::string_view arg) {
  if (!arg.starts_with("-XX:")) return false;
  std::string_view rest = arg.substr(4);
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    std::string_view name = rest.substr(1);
    if (!name.empty() && all_of(name, is_ascii_alnum)) return true;
  }
  auto eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = rest.substr(0, eq);
  return !name.empty() && all_of(name, is_ascii_alnum) && !holds_fragment(name, option_fragments) &&
         is_setting_text(rest.substr(eq + 1));
}

bool is_property(std::string_view arg) {
  if (!arg.starts_with("-D")) return false;
  std::string_view rest = arg.substr(2);
  auto eq = rest.find('=');
  std::string_view key = rest.substr(0, eq);
  std::string_view value = eq == std::string_view::npos ? std::string_view{} : rest.substr(eq + 1);
  auto key_char = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; };
  if (key.empty() || !all_of(key, key_char) || holds_fragment(key, property_fragments)) return false;
  if (is_setting_text(value)) return true;
  if (!value.starts_with("https://")) return false;
  auto url_char = [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; };
  return all_of(value.substr(8), url_char);
}

// The first `count` characters (code points, not bytes).
std::string_view first_characters(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) i += code_point_at(s, i).second;
  return s.substr(0, i);
}

}  // namespace

bool check_custom_java(std::string_view path) {
#ifdef _WIN32
  return check_custom_java_windows(path);
#else
  return check_custom_java_posix(path);
#endif
}

bool check_custom_java_windows(std::string_view path) {
  if (path.size() < 4) return false;
  if (!is_ascii_letter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
  if (path.find("..") != std::string_view::npos || path.find('/') != std::string_view::npos) return false;
  if (has_control_character(path)) return false;
  std::string name = ascii_lower(path.substr(path.rfind('\\') + 1));
  return name == "java.exe" || name == "javaw.exe";
}

bool check_custom_java_posix(std::string_view path) {
  if (path.size() < 5 || path[0] != '/' || path[1] == '/') return false;
  if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  if (has_control_character(path)) return false;
  return path.substr(path.rfind('/') + 1) == "java";
}

std::expected<void, std::string> check_java_args(std::string_view text) {
  if (text.size() > 2000) return std::unexpected(tr("Zu viele Java-Argumente."));
  const auto args = split_white_space(text);
  if (args.size() > 64) return std::unexpected(tr("Zu viele Java-Argumente."));
  for (std::string_view arg : args) {
    if (is_size_option(arg) || is_xx_option(arg) || is_property(arg)) continue;
    return std::unexpected(
        fill_placeholder(tr("Java-Argument nicht erlaubt: {arg}"), "{arg}", first_characters(arg, 60)));
  }
  return {};
}

bool is_setting_text(std::string_view text) {
  return all_of(
      text, [](char c) { return is_ascii_alnum(c) || std::string_view("+,-._").find(c) != std::string_view::npos; });
}

}  // namespace kav::core
