#include "play/options.h"

#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "platform/native_path.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

// options.txt and iris.properties hold a few kilobytes of key:value lines; a file far beyond that
// is damaged, and is then neither read nor rewritten.
constexpr std::uint64_t option_file_limit = 1024 * 1024;

bool belongs_to(std::string_view line, std::string_view key, char separator) {
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == separator;
}

std::string unwritable(const fs::path& path, const std::error_code& error) {
  std::string message = core::fill_placeholder(core::tr("{path} nicht schreibbar: {error}"), "{path}", platform::path_text(path));
  return core::fill_placeholder(std::move(message), "{error}", core::os_error_text(error));
}

}  // namespace

fs::path options_path(std::string_view mc) { return core::instance_dir(mc) / "options.txt"; }

OptionLines options_read(const fs::path& path) {
  OptionLines options;
  auto text = core::read_file(path, option_file_limit);
  if (!text) {
    if (!text.error().missing()) options.read_error = text.error().error;
    return options;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // "\r\n" ends a line, and so do carriage returns before it or at the end of the file: a line
    // kept with one at its end would be written back as "\r\n" and lose it.
    while (line.ends_with('\r')) line.remove_suffix(1);
    options.lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return options;
}

std::optional<std::string> options_get(const OptionLines& options, std::string_view key, char separator) {
  for (const auto& line : options.lines) {
    if (belongs_to(line, key, separator)) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

void options_set(OptionLines& options, std::string_view key, char separator, std::string_view value) {
  std::string line;
  line.append(key).push_back(separator);
  line.append(value);
  for (auto& existing : options.lines) {
    if (belongs_to(existing, key, separator)) {
      existing = std::move(line);
      return;
    }
  }
  options.lines.push_back(std::move(line));
}

std::expected<void, std::string> options_write(const fs::path& path, const OptionLines& options) {
  if (options.read_error) return std::unexpected(unwritable(path, *options.read_error));
  if (path.has_parent_path()) {
    if (auto failed = core::create_folders(path.parent_path())) return std::unexpected(core::os_error_text(failed));
  }
  std::string text;
  for (const auto& line : options.lines) text.append(line).push_back('\n');
  if (options.lines.empty()) text = "\n";
  if (auto written = core::write_file_replace(path, text); !written) return std::unexpected(unwritable(path, written.error()));
  return {};
}

}  // namespace kav::play
