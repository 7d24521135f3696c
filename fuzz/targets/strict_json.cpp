// The strict JSON reader: whatever it accepts, its value written out reads back to the same value.
#include "core/strict_json.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  auto node = strict::parse(as_text(data, size));
  if (!node) {
    (void)strict::describe(node.error(), as_text(data, size));
    return verdict(false);
  }
  kav::Json value = strict::to_value(*node);
  std::string text = value.dump(-1, ' ', false, kav::Json::error_handler_t::replace);
  auto again = strict::parse(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(strict::to_value(*again) == value);
  return verdict(true);
}
