// A server's status reply text as the ping reads it: parsed, then turned into the reply object the
// page shows. Whatever the server sends, the reply has its fixed shape and is valid text.
#include "play/server_status.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  const Json status = Json::parse(as_text(data, size), nullptr, false);
  if (status.is_discarded()) return verdict(false);
  OrderedJson reply = play::status_reply(status, 5);
  // The reply travels to the page as JSON: dumping throws on text that is not valid UTF-8.
  std::string text;
  try {
    text = reply.dump();
  } catch (const std::exception&) {
    FUZZ_CHECK(!"the reply holds text that is not valid UTF-8");
  }
  FUZZ_CHECK(reply.size() == 7);
  FUZZ_CHECK(reply["motd"].is_array() && reply["sample"].is_array() && reply["version"].is_string());
  FUZZ_CHECK(reply["sample"].size() <= 12);
  for (const auto& segment : reply["motd"]) FUZZ_CHECK(segment["text"].is_string() && !segment["text"].get<std::string>().empty());
  FUZZ_CHECK(reply["favicon"].is_null() || reply["favicon"].get<std::string>().starts_with("data:image/png;base64,"));
  return verdict(true);
}
