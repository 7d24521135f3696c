// Mojang's Java runtime list (first byte odd) and runtime manifests (even). Every file a manifest
// names is placed, as the runtime installer places it, inside the runtime folder or not at all.
#include "install/direct/library_rules.h"
#include "install/direct/runtime_docs.h"
#include "platform/target.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::install;
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) {
    return verdict(read_runtime_list(text).has_value());
  }
  auto manifest = read_runtime_manifest(text);
  if (!manifest) return verdict(false);
  const std::filesystem::path folder = "/fuzz/meta/runtime/java-runtime-delta";
  for (const auto* target : {&platform::linux_target(), &platform::windows_target()}) {
    for (const auto& [relative, file] : manifest->files) {
      if (auto path = join_relative_path(*target, folder, relative)) FUZZ_CHECK(is_inside(folder, *path));
    }
  }
  return verdict(true);
}
