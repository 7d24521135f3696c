#pragma once
// `content_list`: the content of one kind in an instance, one row per file (and per folder for
// packs), with files Modrinth knows identified by their SHA-1 and the newer versions it offers.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::content {

// The sorted rows, or one message.
std::expected<OrderedJson, std::string> content_list(std::string_view mc, std::string_view kind);

}  // namespace kav::content
