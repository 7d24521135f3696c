/*
 * Evaluates the rule lists of version documents against the target and turns maven coordinates
 * into relative paths. It also places relative paths from a manifest under a base folder piece by
 * piece, refusing any piece that could leave the base or that the target would not treat as a
 * plain name. The helpers are used only by these three functions and keep no state.
 */
#include "install/direct/library_rules.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/native_path.h"

namespace kav::install {
namespace {

bool os_matches(const platform::TargetPlatform& target, const std::optional<OsRule>& os) {
  if (!os) return true;
  // A field absent from the rule matches any target; a field that is present must equal the
  // target's value exactly.
  if (os->name && *os->name != target.os_name) return false;
  if (os->arch && *os->arch != target.arch) return false;
  return true;
}

bool features_match(const std::optional<std::map<std::string, bool>>& features, bool has_custom_resolution) {
  if (!features) return true;
  for (const auto& [feature, value] : *features) {
    // We offer no other launcher feature, so a rule that needs one never applies.
    bool holds = feature == "has_custom_resolution" ? value == has_custom_resolution : !value;
    if (!holds) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // Every separator yields a piece, so "a::b" gives "a", "", "b", and empty text gives one empty
    // piece.
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

bool has_control_character(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    auto byte = static_cast<unsigned char>(piece[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < piece.size()) {
      auto next = static_cast<unsigned char>(piece[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these names whatever extension follows and however the name is
// written, also with trailing blanks or dots; such a file would never be in our folder.
bool is_device_name(std::string_view piece) {
  // Only the part before the first dot is tested, with trailing spaces dropped and letters
  // upper-cased: "nul .txt" gives "NUL" and "com1.log" gives "COM1".
  std::string stem(piece.substr(0, piece.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::ranges::transform(stem, stem.begin(), ascii_upper);
  static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(plain, stem) != plain.end()) return true;
  // Only COM or LPT followed by one digit from 1 to 9 matches; "COM0" and "COM10" pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

}  // namespace

bool rules_allow(const platform::TargetPlatform& target, std::span<const Rule> rules, bool has_custom_resolution) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    // Every matching rule overwrites the result, so the last match decides, and any action other
    // than "allow" means no. For example, allow with no os, then disallow for osx, gives no on osx
    // and yes elsewhere.
    if (os_matches(target, rule.os) && features_match(rule.features, has_custom_resolution))
      allowed = rule.action == "allow";
  }
  return allowed;
}

std::optional<std::string> maven_path(std::string_view name) {
  std::string_view coordinate = name;
  std::string_view extension = "jar";
  // Only the first "@" splits the name, so "g:a:1@zip" uses the extension zip.
  if (auto at = name.find('@'); at != std::string_view::npos) {
    coordinate = name.substr(0, at);
    extension = name.substr(at + 1);
  }
  auto pieces = split(coordinate, ':');
  if (pieces.size() < 3) return std::nullopt;
  std::string path(pieces[0]);
  std::ranges::replace(path, '.', '/');
  path.append("/").append(pieces[1]).append("/").append(pieces[2]).append("/");
  path.append(pieces[1]).append("-").append(pieces[2]);
  // Only the fourth piece is used as the classifier, and further pieces are dropped:
  // "org.x:lib:1.0:natives" gives "org/x/lib/1.0/lib-1.0-natives.jar".
  if (pieces.size() >= 4) path.append("-").append(pieces[3]);
  path.append(".").append(extension);
  return path;
}

std::optional<std::filesystem::path> join_relative_path(const platform::TargetPlatform& target,
                                                        const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  while (true) {
    std::size_t at = relative.find_first_of("/\\", start);
    std::string_view piece = relative.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // Both separators split on every target. A leading, doubled or trailing separator makes an
    // empty piece and so fails, and ":" rules out drive letters.
    if (piece.empty() || piece == "." || piece == ".." || piece.find(':') != std::string_view::npos ||
        has_control_character(piece))
      return std::nullopt;
    if (target.device_names && is_device_name(piece)) return std::nullopt;
    out /= platform::path_from_text(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace kav::install
