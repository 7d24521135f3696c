#include "content/import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "content/kinds.h"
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
  FILE* file = platform::open_stdio_file(path, "rb");
  if (!file) return false;
  constexpr std::size_t chunk = 64 * 1024;
  // Each piece keeps the last bytes of the one before, so a name split across pieces is found.
  constexpr std::size_t overlap = pack_description.size() - 1;
  std::unique_ptr<char[]> buffer(new char[overlap + chunk]);
  std::size_t kept = 0;
  bool has_shaders = false;
  bool has_description = false;
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buffer.get() + kept, 1, chunk, file);
    const std::string_view window(buffer.get(), kept + n);
    has_shaders = has_shaders || window.find(shaders) != std::string_view::npos;
    has_description = has_description || window.find(pack_description) != std::string_view::npos;
    if (n < chunk) {
      ok = std::ferror(file) == 0;
      break;
    }
    kept = std::min(overlap, window.size());
    std::memmove(buffer.get(), window.data() + window.size() - kept, kept);
  }
  std::fclose(file);
  return ok && has_shaders && !has_description;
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
    if (!shell::is_local_absolute_path(text)) continue;
    const fs::path source = platform::path_from_text(text);
    const std::string name = source.filename().string();
    if (name.empty()) continue;
    const auto kind = kind_of_drop(source, core::to_lower(name));
    if (!kind || !core::is_safe_file_name(name)) continue;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) continue;

    const fs::path dir = content_dir(mc, *kind);
    if (auto failed = core::create_folders(dir)) return std::unexpected(core::os_error_text(failed));
    const fs::path target = dir / name;
    // A file dropped from the content folder itself is already where it belongs; copying it
    // onto itself would empty it.
    if (fs::equivalent(source, target, error)) {
      copied.push_back(name);
      continue;
    }
    // The copy is made beside the target and then put in its place: a copy that fails halfway
    // leaves the old file whole.
    fs::path part = target;
    part += ".part";
    fs::remove(part, error);
    if (!error) fs::copy_file(source, part, error);
    if (!error) error = platform::replace_file(part, target);
    if (error) {
      std::error_code ignored;
      fs::remove(part, ignored);
      return std::unexpected(name + ": " + core::os_error_text(error));
    }
    copied.push_back(name);
  }
  if (copied.empty())
    return std::unexpected(core::tr("Nur .jar (Mods) und .zip (Resourcepacks, Shader) können hinzugefügt werden."));
  return copied;
}

}  // namespace kav::content
