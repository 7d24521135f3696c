#pragma once
// Helpers of the cape tests: calls through the real command table, cape pictures made to
// measure, and (once routed) the fake cape service and Mojang session server.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/dispatcher.h"

namespace kav::test {

// Calls a command through the real command table and waits for its one answer.
shell::Result call_command(const std::string& name, const Json& args = Json::object());

// A PNG head for a picture of that size, padded to `size` bytes (at least 33).
std::string cape_png(std::uint32_t width, std::uint32_t height, std::size_t size = 64);

}  // namespace kav::test
