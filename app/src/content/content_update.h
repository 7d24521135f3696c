#pragma once
// `content_update`: an installed Modrinth file brought to the newest fitting version, keeping
// its state: a disabled mod stays disabled, an active pack stays active.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/state.h"

namespace kav::content {

std::expected<OrderedJson, std::string> content_update(const shell::AppState& state, std::string_view mc,
                                                       std::string_view kind, std::string_view file);

}  // namespace kav::content
