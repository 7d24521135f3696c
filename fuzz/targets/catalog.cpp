#include "core/catalog.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  auto releases = read_catalog(as_text(data, size));
  if (releases) {
    for (const auto& r : *releases) (void)release_json(r).dump();
  }
  return 0;
}
