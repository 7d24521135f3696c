// Mojang's version manifest and version documents: first byte picks the reader.
#include "install/direct/mojang.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::install;
  if (size == 0) return 0;
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) {
    auto manifest = read_manifest(text);
    if (manifest) (void)find_manifest_entry(manifest->versions, "1.21.4");
  } else {
    auto version = read_version_json(text);
    if (version) {
      (void)merge_jvm_args(*version, *version);
      (void)merge_game_args(*version, *version);
    }
  }
  return 0;
}
