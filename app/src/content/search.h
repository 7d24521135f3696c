#pragma once
// `content_search`: one page of Modrinth's installable projects of one kind for an instance, with
// those the instance already holds marked.
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::content {

// The page's {hits, total} from Modrinth's search reply, read leniently: a field of the wrong kind
// counts as empty or 0, an icon only as an https address. `installed` holds the project ids the
// instance has of this kind.
OrderedJson search_reply(const Json& reply, const std::set<std::string>& installed);

// {hits, total}, or one message.
std::expected<OrderedJson, std::string> content_search(std::string_view mc, std::string_view kind,
                                                       std::string_view query, std::string_view sort,
                                                       std::uint32_t offset);

}  // namespace kav::content
