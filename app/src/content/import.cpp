#include "content/import.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "content/kinds.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/file_io.h"
#include "platform/native_path.h"
#include "shell/recycle.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;

// Streams the archive looking for its entry names, which a zip stores uncompressed: "shaders/"
// somewhere and no "pack.mcmeta" makes a shader pack. An unreadable archive is a resource pack.
bool is_shader_archive(const fs::path& path) {
  static constexpr std::string_view shaders = "shaders/";
  static constexpr std::string_view pack_description = "pack.mcmeta";
  auto file = core::open_file(path);
  if (!file) return false;
  constexpr std::size_t chunk = 64 * 1024;
  // Each piece keeps the last bytes of the one before, so a name split across pieces is found.
  constexpr std::size_t overlap = pack_description.size() - 1;
  std::string window;
  bool has_shaders = false;
  bool has_description = false;
  for (std::uint64_t offset = 0;;) {
    const std::size_t kept = window.size();
    if (file->read_at(offset, chunk, window)) return false;
    const std::size_t n = window.size() - kept;
    offset += n;
    has_shaders = has_shaders || window.find(shaders) != std::string::npos;
    has_description = has_description || window.find(pack_description) != std::string::npos;
    if (n < chunk) break;
    window.erase(0, window.size() - std::min(overlap, window.size()));
  }
  return has_shaders && !has_description;
}

// The folder a dropped file belongs in, or none when it is not imported.
std::optional<ContentKind> kind_of_drop(const fs::path& path, std::string_view lower_name) {
  if (lower_name.ends_with(".jar")) {
    if (is_launcher_managed(lower_name)) return std::nullopt;
    return ContentKind::Mod;
  }
  if (lower_name.ends_with(".zip")) return is_shader_archive(path) ? ContentKind::Shader : ContentKind::ResourcePack;
  return std::nullopt;
}

}  // namespace

std::expected<OrderedJson, std::string> mods_import(std::string_view mc, const std::vector<std::string>& paths) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  OrderedJson copied = OrderedJson::array();
  for (const auto& text : paths) {
    // A dropped file's key names it exactly, also when its text lost a byte to U+FFFD.
    const auto exact = platform::path_of_key(text);
    const fs::path source = exact ? *exact : platform::path_from_text(text);
    if (!shell::is_local_absolute_path(exact ? core::shown_file_name(source) : text)) continue;
    // The copy keeps the file's own name; the answer shows it as text.
    const fs::path file_name = source.filename();
    const std::string name = core::shown_file_name(file_name);
    if (name.empty() || !core::is_safe_file_name(name)) continue;
    // Only a regular file is looked into: opening a named pipe would wait for a writer.
    std::error_code error;
    if (!fs::is_regular_file(source, error)) continue;
    const auto kind = kind_of_drop(source, core::to_lower(name));
    if (!kind) continue;

    const fs::path dir = content_dir(mc, *kind);
    if (auto failed = core::create_folders(dir)) return std::unexpected(core::os_error_text(failed));
    const fs::path target = dir / file_name;
    // A file dropped from the content folder itself is already where it belongs; copying it
    // onto itself would empty it.
    if (fs::equivalent(source, target, error)) {
      copied.push_back(name);
      continue;
    }
    // Never written in place: a copy cut short would leave a broken jar where a working one was.
    if (auto written = core::copy_file_replace(source, target, ".kavelnor-tmp"); !written)
      return std::unexpected(name + ": " + core::os_error_text(written.error()));
    copied.push_back(name);
  }
  if (copied.empty())
    return std::unexpected(core::tr("Nur .jar (Mods) und .zip (Resourcepacks, Shader) können hinzugefügt werden."));
  return copied;
}

}  // namespace kav::content
