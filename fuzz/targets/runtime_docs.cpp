// Mojang's Java runtime list and runtime manifests: first byte picks the reader.
#include "install/direct/runtime_docs.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::install;
  if (size == 0) return 0;
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) (void)read_runtime_list(text);
  else (void)read_runtime_manifest(text);
  return 0;
}
