// Modrinth's version records (first byte mod 3: one version, a list, or a map from digest to
// version), and the choices the content install makes among them.
#include <map>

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
  switch (data[0] % 3) {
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
    default: {
      auto map = core::strict::read_text<std::map<std::string, content::Version>>(text);
      if (!map) return verdict(false);
      for (const auto& [digest, v] : *map) check_version(v);
      return verdict(true);
    }
  }
}
