// The account store as it lies on disk: accounts.dat holds the store's text sealed for this user
// (on Linux with the key file in the user's data folder). "<mode><text>[\0<flips>]": the text is
// sealed and written as accounts.dat, then loaded as the launcher loads it (first byte even), or
// the sealed file is first damaged by XOR-ing the flips into it, cycling over its bytes (odd).
// A loaded list is saved again and reads back the same, sealed again; a damaged seal gives no
// account at all, never another list.
#include "accounts/store.h"
#include "core/paths.h"
#include "platform/protect.h"
#include "support.h"

using namespace kav;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)fuzz_home();
  if (size == 0) return verdict(false);
  std::string_view text = as_text(data + 1, size - 1);
  std::string_view flips;
  const bool damage = data[0] % 2 == 1;
  if (damage) {
    const auto split = text.find('\0');
    if (split != std::string_view::npos) {
      flips = text.substr(split + 1);
      text = text.substr(0, split);
    }
  }
  const auto path = accounts::accounts_path();
  auto sealed = platform::protect_data(text, accounts::store_label);
  FUZZ_CHECK(sealed.has_value());
  for (std::size_t i = 0; i < flips.size(); ++i) (*sealed)[i % sealed->size()] ^= flips[i];
  put_file(path, *sealed);

  const auto expected = accounts::accounts_from_text(text);
  const auto loaded = accounts::load_accounts();
  const auto plain = platform::unprotect_data(*sealed, accounts::store_label);
  if (!plain || *plain != text) {
    // Authenticated: a seal that no longer matches gives no account.
    FUZZ_CHECK(!plain && loaded.empty());
    return verdict(false);
  }
  FUZZ_CHECK(loaded == (expected ? *expected : std::vector<accounts::Account>{}));
  if (!expected) return verdict(false);

  FUZZ_CHECK(accounts::save_accounts(loaded).has_value());
  FUZZ_CHECK(accounts::load_accounts() == loaded);
  if (loaded.empty()) {
    // An empty list is kept as no file at all.
    FUZZ_CHECK(!std::filesystem::exists(path));
  } else {
    const auto back = platform::unprotect_data(file_text(path), accounts::store_label);
    FUZZ_CHECK(back && *back == accounts::accounts_to_text(loaded));
    // Another label is another lock.
    FUZZ_CHECK(!platform::unprotect_data(file_text(path), "another-label"));
  }
  return verdict(true);
}
