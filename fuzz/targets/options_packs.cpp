// The game's option files as the launcher changes them: options.txt with its resource pack lists
// (first byte even) and config/iris.properties with the shader pack (odd). The rest of the input is
// the file as found, then a NUL and a pack name. A pack switched on is then listed, switched off it
// is gone, and every line the launcher does not own keeps its text and place.
#include <algorithm>
#include <fstream>

#include "content/packs.h"
#include "core/files.h"
#include "core/paths.h"
#include "play/options.h"
#include "support.h"

namespace {

using namespace kav;

constexpr std::string_view mc = "1.21.4";

// The lines that belong to none of `keys`.
std::vector<std::string> other_lines(const play::OptionLines& lines, std::initializer_list<std::string_view> keys, char sep) {
  std::vector<std::string> out;
  for (const auto& line : lines.lines) {
    bool owned = false;
    for (auto key : keys) owned = owned || (line.size() > key.size() && line.starts_with(key) && line[key.size()] == sep);
    if (!owned) out.push_back(line);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)fuzz_home();
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  auto split = text.find('\0');
  std::string_view file = text.substr(0, split);
  std::string name = split == std::string_view::npos ? std::string("Pack.zip") : std::string(text.substr(split + 1));
  if (!core::is_safe_file_name(name) || !is_valid_utf8(name)) name = "Pack.zip";

  if ((data[0] & 1) == 0) {
    const auto path = play::options_path(mc);
    put_file(path, file);
    const auto before = play::options_read(path);
    const auto kept = other_lines(before, {"resourcePacks", "incompatibleResourcePacks"}, ':');
    for (const auto& entry : content::read_options_list(before, "resourcePacks")) FUZZ_CHECK(is_valid_utf8(entry));
    FUZZ_CHECK(content::set_resource_pack_enabled(mc, name, true).has_value());
    auto after = play::options_read(path);
    FUZZ_CHECK(contains(content::read_enabled_resource_packs(mc), "file/" + name));
    FUZZ_CHECK(contains(content::read_options_list(after, "incompatibleResourcePacks"), "file/" + name));
    FUZZ_CHECK(other_lines(after, {"resourcePacks", "incompatibleResourcePacks"}, ':') == kept);
    FUZZ_CHECK(content::set_resource_pack_enabled(mc, name, false).has_value());
    after = play::options_read(path);
    FUZZ_CHECK(!contains(content::read_enabled_resource_packs(mc), "file/" + name));
    FUZZ_CHECK(!contains(content::read_options_list(after, "incompatibleResourcePacks"), "file/" + name));
    FUZZ_CHECK(other_lines(after, {"resourcePacks", "incompatibleResourcePacks"}, ':') == kept);
    return verdict(true);
  }

  const auto path = content::iris_properties_path(mc);
  put_file(path, file);
  const auto kept = other_lines(play::options_read(path), {"shaderPack", "enableShaders"}, '=');
  if (auto active = content::read_active_shader_pack(mc)) FUZZ_CHECK(!active->empty());
  FUZZ_CHECK(content::set_shader_pack(mc, name).has_value());
  FUZZ_CHECK(content::read_active_shader_pack(mc) == name);
  FUZZ_CHECK(other_lines(play::options_read(path), {"shaderPack", "enableShaders"}, '=') == kept);
  FUZZ_CHECK(content::set_shader_pack(mc, std::nullopt).has_value());
  FUZZ_CHECK(!content::read_active_shader_pack(mc));
  FUZZ_CHECK(other_lines(play::options_read(path), {"shaderPack", "enableShaders"}, '=') == kept);
  return verdict(true);
}
