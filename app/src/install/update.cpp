#include "install/update.h"

#include <algorithm>
#include <charconv>

#include "core/catalog.h"
#include "install/instance.h"

namespace kav::install {

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(".-+", start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::uint64_t value = 0;
    const bool digits_only =
        !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits_only) {
      const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec != std::errc{} || ptr != piece.data() + piece.size()) value = 0;
    }
    numbers.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return numbers;
}

bool is_newer_version(std::string_view latest, std::string_view installed) {
  const auto a = version_numbers(latest);
  const auto b = version_numbers(installed);
  // Lexicographic order is exactly the rule: first difference decides, else the longer list wins.
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::expected<OrderedJson, std::string> check_updates() {
  auto catalog = core::load_catalog();
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  OrderedJson items = OrderedJson::array();
  for (const Installed& record : list_installed()) {
    const core::Release* release = core::find_release(catalog->releases, record.mc);
    if (!release || !is_newer_version(release->version, record.kavelnor)) continue;
    items.push_back(OrderedJson{{"mc", record.mc}, {"installed", record.kavelnor}, {"latest", release->version}});
  }
  return items;
}

}  // namespace kav::install
