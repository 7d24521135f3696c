// settings.json: a file that reads is written back as the stored text, which reads to the same settings.
#include "core/settings.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  auto settings = settings_from_text(as_text(data, size));
  if (!settings) return verdict(false);
  std::string stored = settings_file_text(*settings);
  auto again = settings_from_text(stored);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *settings);
  FUZZ_CHECK(settings_file_text(*again) == stored);
  return verdict(true);
}
