// The release catalog: every release the reader takes is written in reply form as valid text, and
// that form read back as a catalog gives the same releases.
#include "core/catalog.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::core;
  auto releases = read_catalog(as_text(data, size));
  if (!releases) return verdict(false);
  OrderedJson list = OrderedJson::array();
  for (const auto& r : *releases) list.push_back(release_json(r));
  std::string text;
  try {
    text = list.dump();
  } catch (const std::exception&) {
    FUZZ_CHECK(!"a release holds text that is not valid UTF-8");
  }
  auto again = read_catalog(text);
  FUZZ_CHECK(again && again->size() == releases->size());
  for (std::size_t i = 0; i < releases->size(); ++i) {
    const Release &a = (*releases)[i], &b = (*again)[i];
    FUZZ_CHECK(a.mc == b.mc && a.version == b.version && a.file == b.file && a.sha256 == b.sha256 &&
               a.size == b.size && a.java == b.java);
  }
  if (const Release* found = find_release(*releases, "1.21.4")) FUZZ_CHECK(found->mc == "1.21.4");
  return verdict(true);
}
