// Modrinth's version records: one version, a list, or a map from digest to version.
#include <map>

#include "content/version.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  if (size == 0) return 0;
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto v = core::strict::read_text<content::Version>(text)) {
        if (auto file = content::primary_file(*v)) (void)content::file_digest(*file);
      }
      break;
    case 1:
      if (auto list = core::strict::read_text<std::vector<content::Version>>(text)) {
        (void)content::pick_version(*list);
        (void)content::versions_for_family(*list, "1.21");
      }
      break;
    default:
      (void)core::strict::read_text<std::map<std::string, content::Version>>(text);
  }
  return 0;
}
