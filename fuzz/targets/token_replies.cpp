// The sign-in chain's replies: Microsoft tokens, Xbox and XSTS tokens, the Minecraft login and
// profile, an XSTS refusal, and a rejected reply quoted in a message.
#include "accounts/store.h"
#include "accounts/token.h"
#include "core/text.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  if (size == 0) return verdict(false);
  auto body = as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      // The refresh token is kept in the account store: whatever it holds reads back the same.
      auto tokens = accounts::read_ms_tokens(body);
      if (!tokens) return verdict(false);
      accounts::Account account;
      account.uuid = "0123456789abcdef0123456789abcdef";
      account.name = "Alex";
      account.ms_refresh = tokens->refresh_token.value_or("");
      auto again = accounts::accounts_from_text(accounts::accounts_to_text({account}));
      FUZZ_CHECK(again && again->size() == 1 && (*again)[0] == account);
      return verdict(true);
    }
    case 1: {
      auto token = accounts::read_xbox_token(body);
      if (!token) return verdict(false);
      for (const char* key : {"uhs", "xid"}) {
        if (auto claim = accounts::first_claim(*token, key)) FUZZ_CHECK(core::utf8_lossy(*claim) == *claim);
      }
      return verdict(true);
    }
    case 2: {
      // So is the game token.
      auto login = accounts::read_mc_login(body);
      if (!login) return verdict(false);
      accounts::Account account;
      account.uuid = "0123456789abcdef0123456789abcdef";
      account.name = "Alex";
      account.mc_token = login->access_token;
      account.mc_expires = login->expires_in;
      auto again = accounts::accounts_from_text(accounts::accounts_to_text({account}));
      FUZZ_CHECK(again && again->size() == 1 && (*again)[0] == account);
      return verdict(true);
    }
    case 3: {
      auto profile = accounts::read_mc_profile(body);
      if (profile) FUZZ_CHECK(core::utf8_lossy(profile->name) == profile->name);
      return verdict(profile.has_value());
    }
    case 4:
      FUZZ_CHECK(!accounts::xsts_refusal_text(body).empty());
      return verdict(true);
    default: {
      // The quoted body reaches the page inside a message: it must be text, and short.
      std::string quoted = accounts::rejected_reply_text(body);
      FUZZ_CHECK(core::utf8_lossy(quoted) == quoted);
      FUZZ_CHECK(core::code_point_count(quoted) <= 163);
      return verdict(true);
    }
  }
}
