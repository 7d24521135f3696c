#pragma once
// `content_search`: one page of Modrinth's installable projects of one kind for an instance, with
// those the instance already holds marked.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::content {

// {hits, total}, or one message.
std::expected<OrderedJson, std::string> content_search(std::string_view mc, std::string_view kind,
                                                       std::string_view query, std::string_view sort,
                                                       std::uint32_t offset);

}  // namespace kav::content
