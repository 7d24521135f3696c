// The strict base64 decoder takes only the canonical form, so what it decodes encodes back to the input.
#include "core/encoding.h"
#include "core/signed.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  auto text = as_text(data, size);
  auto decoded = base64_decode_strict(text);
  if (decoded) FUZZ_CHECK(base64_encode(*decoded) == text);
  return verdict(decoded.has_value());
}
