// Modrinth's search reply (project records) as the search page gets it: read leniently, every hit
// keeps its fixed fields, and the page's JSON is valid text.
#include "content/search.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  const Json reply = Json::parse(as_text(data, size), nullptr, false);
  if (reply.is_discarded()) return verdict(false);
  const OrderedJson page = content::search_reply(reply, {"AANobbMI"});
  try {
    (void)page.dump();
  } catch (const std::exception&) {
    FUZZ_CHECK(!"the page holds text that is not valid UTF-8");
  }
  const bool has_hits = reply.is_object() && reply.contains("hits") && reply["hits"].is_array();
  FUZZ_CHECK(page["hits"].size() == (has_hits ? reply["hits"].size() : 0));
  for (const auto& hit : page["hits"]) {
    FUZZ_CHECK(hit.size() == 9 && hit["id"].is_string() && hit["downloads"].is_number_unsigned());
    FUZZ_CHECK(hit["icon"].is_null() || hit["icon"].get<std::string>().starts_with("https://"));
    FUZZ_CHECK(hit["installed"].get<bool>() == (hit["id"] == "AANobbMI"));
  }
  return verdict(true);
}
