// The cape service's replies that the status command reads (first byte mod 3): /api/session with
// the token's expiry, /api/mine with the review state and the reviews, /api/market/mine with the
// submissions. Each body is read as the request reads it, then carried into the answer the page
// gets: a fixed shape of valid text, the reviews and submissions as the service sent them.
#include "capes/service.h"
#include "capes/status.h"
#include "support.h"

namespace {

using namespace kav;

const Json* member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? nullptr : &*it;
}

// The page's value as a plain value, to compare with what the service sent.
Json plain(const OrderedJson& value) { return Json::parse(value.dump()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return verdict(false);
  const Json reply = capes::cape_reply_value(as_text(data + 1, size - 1));
  capes::CapeStatus status;
  status.signed_in = true;
  status.expires = 7;
  const int which = data[0] % 3;
  if (which == 0) capes::read_session_reply(reply, status);
  else if (which == 1) capes::read_mine_reply(reply, status);
  else capes::read_market_mine_reply(reply, status);

  const OrderedJson answer = capes::status_json(status);
  std::string text;
  try {
    text = answer.dump();  // throws on text that is not valid UTF-8
  } catch (const std::exception&) {
    FUZZ_CHECK(!"the answer holds text that is not valid UTF-8");
  }
  FUZZ_CHECK(answer.size() == 11 && answer["signed_in"] == true && answer["expired"] == false);
  FUZZ_CHECK(answer["hash"].is_null() && answer["image"].is_null());

  const Json* expires = member(reply, "expires");
  const bool fits = expires && expires->is_number_integer() &&
                    (!expires->is_number_unsigned() || expires->get<std::uint64_t>() <= std::uint64_t{INT64_MAX});
  FUZZ_CHECK(answer["expires"].get<std::int64_t>() == (which == 0 && fits ? expires->get<std::int64_t>() : 7));

  const Json* state = member(reply, "state");
  const Json* reason = member(reply, "reason");
  const Json* reviews = member(reply, "reviews");
  const Json* items = member(reply, "items");
  if (which == 1) {
    FUZZ_CHECK(answer["state"] == (state && state->is_string() ? state->get<std::string>() : "none"));
    FUZZ_CHECK(answer["reason"] == (reason && reason->is_string() ? reason->get<std::string>() : ""));
    FUZZ_CHECK(plain(answer["reviews"]) == (reviews ? *reviews : Json(nullptr)));
  } else {
    FUZZ_CHECK(answer["state"] == "none" && answer["reason"] == "" && answer["reviews"] == OrderedJson::array());
  }
  if (which == 2) FUZZ_CHECK(plain(answer["submissions"]) == (items ? *items : Json(nullptr)));
  else FUZZ_CHECK(answer["submissions"] == OrderedJson::array());
  return verdict(reply.is_object());
}
