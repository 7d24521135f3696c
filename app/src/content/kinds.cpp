#include "content/kinds.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/i18n.h"
#include "core/paths.h"
#include "platform/native_path.h"

namespace kav::content {
namespace {

struct KindRow {
  ContentKind kind;
  std::string_view value, folder, loader, extension;
};

constexpr KindRow kinds[] = {
    {ContentKind::Mod, "mod", "mods", "fabric", ".jar"},
    {ContentKind::ResourcePack, "resourcepack", "resourcepacks", "minecraft", ".zip"},
    {ContentKind::Shader, "shader", "shaderpacks", "iris", ".zip"},
};

// The family of a version like 2.4000000000 would hold billions of texts; no game version has a
// minor anywhere near this, so such a name stands alone.
constexpr std::uint32_t max_family_minor = 100;

const KindRow& row_of(ContentKind kind) { return kinds[static_cast<int>(kind)]; }

std::optional<std::uint32_t> read_number(std::string_view piece) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<ContentKind, std::string> parse_content_kind(std::string_view text) {
  for (const auto& row : kinds) {
    if (row.value == text) return row.kind;
  }
  return std::unexpected(core::fill_placeholder(core::tr("Unbekannte Art: {kind}"), "{kind}", text));
}

std::string_view kind_value(ContentKind kind) { return row_of(kind).value; }
std::string_view kind_folder(ContentKind kind) { return row_of(kind).folder; }
std::string_view kind_loader(ContentKind kind) { return row_of(kind).loader; }
std::string_view kind_extension(ContentKind kind) { return row_of(kind).extension; }

std::filesystem::path content_dir(std::string_view mc, ContentKind kind) {
  return core::instance_dir(mc) / platform::path_from_text(kind_folder(kind));
}

bool is_launcher_managed(std::string_view lower_name) {
  return lower_name.starts_with("kavelnor-") || lower_name.starts_with("fabric-api-");
}

std::string_view without_disabled(std::string_view name) {
  while (name.ends_with(".disabled")) name.remove_suffix(9);
  return name;
}

std::vector<std::string> compatible_game_versions(std::string_view mc) {
  std::vector<std::string> family{std::string(mc)};
  std::vector<std::uint32_t> numbers;
  for (std::size_t start = 0; start <= mc.size();) {
    const auto dot = std::min(mc.find('.', start), mc.size());
    if (auto number = read_number(mc.substr(start, dot - start))) numbers.push_back(*number);
    start = dot + 1;
  }
  if (numbers.size() < 2) return family;
  const auto major = std::to_string(numbers[0]);
  const std::uint32_t minor = numbers[1];
  if (numbers[0] == 1) {
    family.push_back("1." + std::to_string(minor));
    for (int k = 1; k <= 12; ++k) family.push_back("1." + std::to_string(minor) + "." + std::to_string(k));
  } else if (minor <= max_family_minor) {
    for (std::uint64_t l = 1; l <= minor; ++l) {
      family.push_back(major + "." + std::to_string(l));
      for (int k = 1; k <= 3; ++k) family.push_back(major + "." + std::to_string(l) + "." + std::to_string(k));
    }
  }
  std::stable_sort(family.begin(), family.end());
  family.erase(std::unique(family.begin(), family.end()), family.end());
  return family;
}

std::string search_facets(ContentKind kind, std::string_view mc) {
  if (kind == ContentKind::Mod)
    return R"([["project_type:mod"],["categories:fabric"],["versions:)" + std::string(mc) + R"("]])";
  std::string versions;
  for (const auto& version : compatible_game_versions(mc)) {
    if (!versions.empty()) versions += ",";
    versions += "\"versions:" + version + "\"";
  }
  if (kind == ContentKind::ResourcePack) return R"([["project_type:resourcepack"],[)" + versions + "]]";
  return R"([["project_type:shader"],["categories:iris"],[)" + versions + "]]";
}

std::optional<std::string> https_address(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < 8 || !text.starts_with("https://")) return std::nullopt;
  return text;
}

ProjectLabel read_project_label(const Json& project) {
  ProjectLabel label;
  if (!project.is_object()) return label;
  if (auto title = project.find("title"); title != project.end() && title->is_string())
    label.title = title->get<std::string>();
  if (auto icon = project.find("icon_url"); icon != project.end()) label.icon = https_address(*icon);
  return label;
}

}  // namespace kav::content
