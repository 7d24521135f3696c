#include "capes/market.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "capes/identity.h"
#include "capes/service.h"
#include "core/blocking.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/native_path.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_items = 300;
constexpr std::size_t pictures_at_once = 8;
constexpr std::uint64_t market_picture_limit = 4 * 1024 * 1024;

// Hex digits of either case.
bool is_hex(std::string_view text, std::size_t n) { return is_lower_hex(core::to_lower(text), n); }

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::uint64_t count_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// The cached file read on the pool for blocking work, as directory and file work should be.
std::optional<std::string> read_cached(const fs::path& path) {
  std::promise<std::optional<std::string>> done;
  auto result = done.get_future();
  core::run_blocking([&] {
    auto bytes = core::read_file(path, market_picture_limit);
    done.set_value(bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt);
  });
  return result.get();
}

OrderedJson item_json(const MarketItem& item) {
  return OrderedJson{{"id", item.id},         {"hash", item.hash},       {"title", item.title},
                     {"owner", item.owner},   {"wearers", item.wearers}, {"week", item.week},
                     {"image", item.image},   {"since", item.since}};
}

}  // namespace

bool is_market_id(std::string_view id) { return is_hex(id, 10); }

std::optional<MarketItem> read_market_item(const Json& value) {
  std::string id = text_of(value, "id");
  if (!is_market_id(id)) return std::nullopt;
  MarketItem item;
  item.id = std::move(id);
  if (std::string hash = text_of(value, "hash"); is_hex(hash, 12)) item.hash = std::move(hash);
  item.title = core::first_code_points(text_of(value, "title"), 40);
  item.owner = core::first_code_points(text_of(value, "owner"), 16);
  item.wearers = count_of(value, "wearers");
  item.week = count_of(value, "week");
  item.since = text_of(value, "since");
  return item;
}

std::string market_picture(std::string_view base, std::string_view id) {
  const fs::path path = core::cache_dir() / "market" / platform::path_from_text(std::string(id) + ".png");
  if (auto cached = read_cached(path); cached && starts_like_png(*cached)) return core::png_data_url(*cached);

  auto response = core::http_client().get(std::string(base) + "/capes/market/" + std::string(id) + ".png");
  if (!response || response->status() < 200 || response->status() > 299) return {};
  auto bytes = core::read_body_limited(*response, market_picture_limit);
  if (!bytes || !starts_like_png(*bytes)) return {};
  (void)core::write_file_atomic(path, *bytes);
  return core::png_data_url(*bytes);
}

std::expected<OrderedJson, std::string> cape_market() {
  const std::string base = capes_base_url();
  auto doc = core::get_json_cached(base + "/api/market", core::cache_dir() / "market.json");
  if (!doc) return std::unexpected(std::move(doc.error()));

  std::vector<MarketItem> items;
  if (const Json* listed = member(*doc, "items"); listed && listed->is_array()) {
    for (const Json& element : *listed) {
      if (auto item = read_market_item(element)) items.push_back(std::move(*item));
      if (items.size() == max_items) break;
    }
  }

  // Eight pictures at a time; each result lands in its item's place, so the order stays.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < std::min(pictures_at_once, items.size()); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < items.size(); i = next++)
        core::run_guarded("market pictures", [&] { items[i].image = market_picture(base, items[i].id); });
    });
  }
  for (auto& worker : workers) worker.join();

  OrderedJson answer = OrderedJson::array();
  for (const auto& item : items) {
    if (!item.image.empty()) answer.push_back(item_json(item));
  }
  return answer;
}

}  // namespace kav::capes
