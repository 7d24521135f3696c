#include "core/file_names.h"

#include <system_error>
#include <vector>

#include "core/i18n.h"
#include "platform/native_path.h"
#include "platform/os_error.h"

namespace kav::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(i + 1);
  if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
      (b == 0xF4 && second > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return len;
}

}  // namespace

std::string shown_file_name(const fs::path& name) {
  const std::string bytes = platform::path_text(name);
  std::string out;
  // One U+FFFD per stray byte, so names that differ in their stray bytes mostly stay apart.
  for (std::size_t i = 0; i < bytes.size();) {
    if (std::size_t len = utf8_length(bytes, i)) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out.append(replacement);
      ++i;
    }
  }
  return out;
}

std::optional<fs::path> file_name_of_key(std::string_view name) {
  auto exact = platform::path_of_key(name);
  if (!exact || *exact != exact->filename() || *exact == "." || *exact == "..") return std::nullopt;
  return exact;
}

std::optional<std::string> shown_name_of(std::string_view name) {
  if (!name.starts_with('?')) return std::string(name);
  auto exact = file_name_of_key(name);
  if (!exact) return std::nullopt;
  return shown_file_name(*exact);
}

std::expected<fs::path, std::string> find_shown_file(const fs::path& dir, std::string_view name) {
  if (name.starts_with('?')) {
    auto exact = file_name_of_key(name);
    if (!exact) return std::unexpected(tr("Ungültiger Dateiname"));
    return dir / *exact;
  }
  fs::path direct = dir / platform::path_from_text(name);
  std::error_code ec;
  if (name.find(replacement) == std::string_view::npos || fs::symlink_status(direct, ec).type() != fs::file_type::not_found)
    return direct;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (shown_file_name(it->path().filename()) == name) matches.push_back(it->path());
  if (matches.size() > 1) return std::unexpected(tr("Ungültiger Dateiname"));
  // Nothing to act on: saying "done" here would hide that the name found no file.
  if (matches.empty()) return std::unexpected(platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  return matches.front();
}

}  // namespace kav::core
