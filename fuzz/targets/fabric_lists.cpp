// Fabric meta's loader list and Modrinth's Fabric API version list, and the choices made from them.
#include "install/fabric.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::install;
  if (size == 0) return 0;
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) {
    if (auto list = read_loader_list(text)) {
      // The choice is always a stable entry of the list itself.
      if (auto loader = first_stable_loader(*list)) {
        bool listed = false;
        for (const auto& e : *list) listed = listed || (e.loader.stable && e.loader.version == *loader);
        FUZZ_CHECK(listed);
      }
    }
  } else if (auto versions = read_fabric_api_versions(text)) {
    // Whatever the list says, the jar comes only from Modrinth's CDN.
    if (auto choice = choose_fabric_api(*versions, "1.21.4"))
      FUZZ_CHECK(choice->url.starts_with("https://cdn.modrinth.com/"));
  }
  return 0;
}
