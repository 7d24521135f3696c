#include "install/direct/asset_index.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)kav::install::read_asset_index(as_text(data, size));
  return 0;
}
