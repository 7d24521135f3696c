#pragma once
// Helpers of the cape tests: calls through the real command table, cape pictures made to
// measure, and (once routed) the fake cape service and Mojang session server.
#include <cstdint>
#include <string>
#include <string_view>

#include "build_config.h"
#include "core/json.h"
#include "shell/dispatcher.h"

namespace kav::test {

// Calls a command through the real command table, with one application state kept for the
// whole test program, and waits up to a minute for its one answer.
shell::Result call_in_shared_state(const std::string& name, const Json& args = Json::object());

// A PNG head for a picture of that size, padded to `size` bytes (at least 33).
std::string cape_png(std::uint32_t width, std::uint32_t height, std::size_t size = 64);

// The cape service base and Mojang's session join, as the product names them.
inline const std::string cape_base = std::string("https://") + build::vendor_host;
inline const std::string session_join_url = "https://sessionserver.mojang.com/session/minecraft/join";

// The player key (a uuid without dashes) that the cape session file holds, and its session token.
inline const std::string session_key = "0123456789abcdef0123456789abcdef";
inline const std::string session_token = "session_token-0123456789";

// Stores one signed-in account whose Minecraft token is good for another day.
void store_account(const std::string& uuid, const std::string& name, const std::string& mc_token = "mc-access-token");
// Writes the cape session file that another program leaves in the user's home folder.
void write_cape_session(const Json& document);
// A session file entry that is usable now.
Json session_entry(const std::string& name, const std::string& token, std::int64_t updated = 0);

}  // namespace kav::test
