// The minisign signature reader and check: the input is the signature document, then a NUL, then
// the signed document; one fixed public key is trusted.
#include <cstring>

#include "core/signed.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  static const std::vector<std::string> keys = {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"};
  auto text = as_text(data, size);
  auto split = text.find('\0');
  std::string_view signature = text.substr(0, split);
  std::string_view document = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  (void)verify_signature(document, signature, "versions.json", keys, 1700000000, 0);
  return 0;
}
