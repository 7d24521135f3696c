// The instance record: a record that reads is written back as the stored text, which reads to the same record.
#include "install/instance.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::install;
  auto record = installed_from_text(as_text(data, size));
  if (!record) return verdict(false);
  std::string stored = installed_file_text(*record);
  auto again = installed_from_text(stored);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(installed_file_text(*again) == stored);
  FUZZ_CHECK(installed_compact_text(*again) == installed_compact_text(*record));
  return verdict(true);
}
