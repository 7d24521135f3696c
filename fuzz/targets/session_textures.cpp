// The session server's profile reply and its "textures" property (Base64 of a JSON document):
// first byte even, the rest is the whole reply; odd, the rest is the property's document, which
// the target wraps in a reply itself so the reader's JSON part is reached. Any picture address
// taken from it is fetched only from the texture host or the vendor's server, over https.
#include "accounts/profile.h"
#include "capes/service.h"
#include "core/encoding.h"
#include "support.h"

namespace {

void check_address(const std::optional<std::string>& url) {
  if (!url) return;
  FUZZ_CHECK(is_valid_utf8(*url));
  auto address = kav::accounts::texture_address(*url);
  if (!address) return;
  FUZZ_CHECK(address->starts_with("https://textures.minecraft.net/") ||
             address->starts_with(kav::capes::capes_base_url() + "/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  Json session;
  if (data[0] & 1) {
    session = Json{{"id", "069a79f444e94726a5befca90e38aaf5"},
                   {"name", "Notch"},
                   {"properties", Json::array({Json{{"name", "textures"}, {"value", core::base64_encode(text)}}})}};
  } else {
    session = Json::parse(text, nullptr, false);
    if (session.is_discarded()) return verdict(false);
  }
  const auto textures = accounts::read_textures(session);
  check_address(textures.skin_url);
  check_address(textures.cape_url);
  return verdict(textures.skin_url.has_value() || textures.cape_url.has_value());
}
