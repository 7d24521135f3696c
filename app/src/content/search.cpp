#include "content/search.h"

#include <set>

#include "content/kinds.h"
#include "content/content_store.h"
#include "core/encoding.h"
#include "core/net.h"
#include "install/instance.h"

namespace kav::content {
namespace {

std::string_view search_index(std::string_view sort) {
  for (std::string_view known : {"newest", "follows", "updated", "downloads"}) {
    if (sort == known) return known;
  }
  return "relevance";
}

std::string text_member(const Json& hit, const char* key) {
  if (!hit.is_object()) return {};
  auto it = hit.find(key);
  return it != hit.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A non-negative whole number that fits 64 bits; anything else counts as 0.
std::uint64_t count_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return it->get<std::int64_t>() > 0 ? it->get<std::uint64_t>() : 0;
  return 0;
}

}  // namespace

OrderedJson search_reply(const Json& reply, const std::set<std::string>& installed) {
  OrderedJson hits = OrderedJson::array();
  if (reply.is_object() && reply.contains("hits") && reply["hits"].is_array()) {
    for (const Json& hit : reply["hits"]) {
      const auto icon = hit.is_object() && hit.contains("icon_url") ? https_address(hit["icon_url"]) : std::nullopt;
      const std::string id = text_member(hit, "project_id");
      hits.push_back(OrderedJson{{"id", id},
                                 {"slug", text_member(hit, "slug")},
                                 {"title", text_member(hit, "title")},
                                 {"description", text_member(hit, "description")},
                                 {"icon", icon ? OrderedJson(*icon) : OrderedJson(nullptr)},
                                 {"downloads", count_member(hit, "downloads")},
                                 {"follows", count_member(hit, "follows")},
                                 {"author", text_member(hit, "author")},
                                 {"installed", installed.contains(id)}});
    }
  }
  return OrderedJson{{"hits", std::move(hits)}, {"total", count_member(reply, "total_hits")}};
}

std::expected<OrderedJson, std::string> content_search(std::string_view mc, std::string_view kind_text,
                                                       std::string_view query, std::string_view sort,
                                                       std::uint32_t offset) {
  if (auto valid = install::check_version_arg(mc); !valid) return std::unexpected(std::move(valid.error()));
  auto kind = parse_content_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));

  const std::string url = std::string(modrinth_api_base) + "/search?query=" + core::percent_encode(query) +
                          "&facets=" + core::percent_encode(search_facets(*kind, mc)) +
                          "&index=" + std::string(search_index(sort)) + "&offset=" + std::to_string(offset) +
                          "&limit=24";
  auto reply = core::get_json(url);
  if (!reply) return std::unexpected(std::move(reply.error()));

  std::set<std::string> installed;
  const std::string prefix = std::string(kind_value(*kind)) + "/";
  for (const auto& [key, entry] : read_content_store(mc).files) {
    if (key.starts_with(prefix)) installed.insert(entry.project_id);
  }

  return search_reply(*reply, installed);
}

}  // namespace kav::content
