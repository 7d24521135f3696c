// Modrinth's replies (first byte mod 4): version records (one version, a list, or a map from digest
// to version) with the choices the content install makes among them, and project records, of which
// the launcher keeps the title and an https icon.
#include <map>

#include "content/kinds.h"
#include "content/version.h"
#include "support.h"

namespace {

using namespace kav;

void check_version(const content::Version& v) {
  auto file = content::primary_file(v);
  FUZZ_CHECK(file.has_value() == !v.files.empty());
  if (!file) return;
  bool any_primary = false;
  for (const auto& f : v.files) any_primary = any_primary || f.primary;
  FUZZ_CHECK(file->primary == any_primary);
  auto digest = content::file_digest(*file);
  if (file->hashes.contains("sha512")) {
    FUZZ_CHECK(digest && digest->algorithm == core::ExpectedHash::Algorithm::Sha512 && digest->hex == file->hashes.at("sha512"));
  } else if (file->hashes.contains("sha1")) {
    FUZZ_CHECK(digest && digest->algorithm == core::ExpectedHash::Algorithm::Sha1 && digest->hex == file->hashes.at("sha1"));
  } else {
    FUZZ_CHECK(!digest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto v = core::strict::read_text<content::Version>(text);
      if (!v) return verdict(false);
      check_version(*v);
      return verdict(true);
    }
    case 1: {
      auto list = core::strict::read_text<std::vector<content::Version>>(text);
      if (!list) return verdict(false);
      auto picked = content::pick_version(*list);
      FUZZ_CHECK(picked.has_value() == !list->empty());
      bool any_release = false;
      for (const auto& v : *list) any_release = any_release || v.version_type == "release";
      if (picked) FUZZ_CHECK(!any_release || picked->version_type == "release");
      auto family = content::versions_for_family(*list, "1.21");
      FUZZ_CHECK(family.size() <= list->size());
      for (const auto& v : family) {
        bool matches = false;
        for (const auto& g : v.game_versions) matches = matches || g.starts_with("1.21");
        FUZZ_CHECK(matches);
        check_version(v);
      }
      return verdict(true);
    }
    case 3: {
      const Json project = Json::parse(text, nullptr, false);
      if (project.is_discarded()) return verdict(false);
      const auto label = content::read_project_label(project);
      const bool object = project.is_object();
      const bool has_title = object && project.contains("title") && project["title"].is_string();
      FUZZ_CHECK(label.title.has_value() == has_title);
      if (has_title) FUZZ_CHECK(*label.title == project["title"].get<std::string>());
      if (label.icon) FUZZ_CHECK(label.icon->starts_with("https://") && label.icon->size() >= 8 && project["icon_url"] == *label.icon);
      return verdict(label.title.has_value() || label.icon.has_value());
    }
    default: {
      auto map = core::strict::read_text<std::map<std::string, content::Version>>(text);
      if (!map) return verdict(false);
      for (const auto& [digest, v] : *map) check_version(v);
      return verdict(true);
    }
  }
}
