// The sign-in chain's replies: Microsoft tokens, Xbox and XSTS tokens, the Minecraft login and
// profile, an XSTS refusal, and a rejected reply quoted in a message.
#include "accounts/token.h"
#include "core/text.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  if (size == 0) return 0;
  auto body = as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto tokens = accounts::read_ms_tokens(body)) {
        auto again = accounts::read_ms_tokens(body);
        FUZZ_CHECK(again && again->access_token == tokens->access_token && again->refresh_token == tokens->refresh_token);
      }
      break;
    case 1:
      if (auto token = accounts::read_xbox_token(body)) {
        for (const char* key : {"uhs", "xid"}) {
          if (auto claim = accounts::first_claim(*token, key)) FUZZ_CHECK(core::utf8_lossy(*claim) == *claim);
        }
      }
      break;
    case 2:
      (void)accounts::read_mc_login(body);
      break;
    case 3:
      if (auto profile = accounts::read_mc_profile(body)) FUZZ_CHECK(core::utf8_lossy(profile->name) == profile->name);
      break;
    case 4:
      FUZZ_CHECK(!accounts::xsts_refusal_text(body).empty());
      break;
    default: {
      // The quoted body reaches the page inside a message: it must be text, and short.
      std::string quoted = accounts::rejected_reply_text(body);
      FUZZ_CHECK(core::utf8_lossy(quoted) == quoted);
      FUZZ_CHECK(core::code_point_count(quoted) <= 163);
    }
  }
  return 0;
}
