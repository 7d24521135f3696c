#pragma once
// The launch command behind the Play button: brings the instance up to date, sets the fullscreen
// option and the join server, then starts the game directly or through the official launcher.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/state.h"

namespace kav::play {

// Answers the start mode used ("direct" or "official"), or the message of the first failure.
std::expected<std::string, std::string> launch(shell::AppState& state, shell::EventSink& events, std::string_view mc,
                                               const std::optional<std::string>& join);

// Command launch {mc, join}.
shell::Result launch_command(const shell::Args& args);

}  // namespace kav::play
