// What the cape page and the cape service hand the launcher (first byte mod 7): a market listing
// entry, a wear reply, studio.json, a cape template from the page, pictures from the page as data
// URLs, a cape service error reply, and the reply naming the worn cape.
#include <fstream>
#include <iterator>

#include "capes/library.h"
#include "capes/market.h"
#include "capes/service.h"
#include "capes/status.h"
#include "capes/wear.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "core/signed.h"
#include "core/text.h"
#include "support.h"

namespace {

using namespace kav;

bool lower_hex(std::string_view s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The bytes a data URL from the page stands for: what follows "base64," (or all), trimmed.
std::optional<std::string> picture_bytes(std::string_view text) {
  if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
  auto bytes = core::base64_decode_strict(core::trim_white_space(text));
  return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)fuzz_home();
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: {
      const Json value = Json::parse(text, nullptr, false);
      auto item = value.is_discarded() ? std::nullopt : capes::read_market_item(value);
      if (!item) return verdict(false);
      // The id becomes a file name and a path of the service: ten hex digits only, in the case
      // the listing gave them.
      FUZZ_CHECK(item->id.size() == 10 && item->id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
      FUZZ_CHECK(item->hash.empty() || item->hash.size() == 12);
      FUZZ_CHECK(core::code_point_count(item->title) <= 40 && core::code_point_count(item->owner) <= 16);
      FUZZ_CHECK(is_valid_utf8(item->title) && is_valid_utf8(item->owner) && is_valid_utf8(item->since));
      return verdict(true);
    }
    case 1: {
      const Json value = Json::parse(text, nullptr, false);
      if (value.is_discarded()) return verdict(false);
      const auto result = capes::read_wear_result(value);
      const auto again = capes::read_wear_result(Json::parse(capes::write_wear_result(result).dump()));
      FUZZ_CHECK(again.hash == result.hash && again.review == result.review && again.held == result.held);
      return verdict(value.is_object());
    }
    case 2: {
      put_file(capes::studio_path(), text);
      const auto studio = capes::read_studio();
      FUZZ_CHECK(capes::write_studio(studio).has_value());
      FUZZ_CHECK(capes::read_studio() == studio);
      for (const auto& image : studio.images) {
        if (auto path = capes::library_image_path(image.id)) FUZZ_CHECK(is_inside(core::capes_dir(), *path));
      }
      return verdict(!(studio == capes::Studio{}));
    }
    case 3: {
      const Json value = Json::parse(text, nullptr, false);
      if (value.is_discarded()) return verdict(false);
      auto read = capes::read_template_arg(value);
      if (!read) return verdict(false);
      const auto& cape = std::any_cast<const capes::Template&>(*read);
      FUZZ_CHECK(!Json::parse(capes::template_key_json(cape), nullptr, false).is_discarded());
      if (auto pairs = capes::template_pairs(cape)) {
        for (const auto& [key, v] : *pairs) FUZZ_CHECK(is_valid_utf8(key) && is_valid_utf8(v));
      }
      return verdict(true);
    }
    case 4: {
      // "<texture>\0<thumb>": a picture saved from the page reads back as the very bytes it held.
      std::error_code ec;
      std::filesystem::remove_all(core::capes_dir(), ec);
      auto split = text.find('\0');
      std::string_view texture = text.substr(0, split);
      std::string_view thumb = split == std::string_view::npos ? texture : text.substr(split + 1);
      auto saved = capes::cape_save(std::nullopt, texture, thumb, std::nullopt);
      if (!saved) return verdict(false);
      const auto bytes = picture_bytes(texture);
      FUZZ_CHECK(bytes && capes::starts_like_png(*bytes));
      FUZZ_CHECK(saved->is_string());
      const std::string id = saved->get<std::string>();
      FUZZ_CHECK(capes::is_image_id(id));
      auto back = capes::cape_texture(id);
      FUZZ_CHECK(back && back->get<std::string>() == core::png_data_url(*bytes));
      return verdict(true);
    }
    case 5: {
      // The message is one of the launcher's own texts: nothing of the body but a number reaches it.
      static constexpr long statuses[] = {400, 401, 403, 404, 409, 410, 413, 415, 429, 500, 503, 302, 200, 599};
      const long status = statuses[data[0] / 7 % std::size(statuses)];
      const std::string message = capes::cape_error_message(status, text);
      FUZZ_CHECK(!message.empty() && is_valid_utf8(message));
      FUZZ_CHECK(core::code_point_count(message) <= 120);
      return verdict(true);
    }
    default: {
      const Json value = Json::parse(text, nullptr, false);
      if (value.is_discarded()) return verdict(false);
      const std::string key = "abcdef0123456789abcdef0123456789";
      auto hash = capes::worn_hash(value, key);
      if (hash) FUZZ_CHECK(lower_hex(*hash, 12));
      return verdict(hash.has_value());
    }
  }
}
