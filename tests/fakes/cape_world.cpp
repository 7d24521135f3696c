#include "fakes/cape_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "accounts/store.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "shell/state.h"
#include "testkit.h"

namespace kav::test {

shell::Result call_in_shared_state(const std::string& name, const Json& args) {
  static shell::AppState state;
  auto answer = std::make_shared<std::promise<shell::Result>>();
  auto result = answer->get_future();
  const bool handled = shell::dispatch_command(shell::command_table(), {&state, nullptr}, name, args,
                                               [answer](shell::Result r) { answer->set_value(std::move(r)); });
  if (!handled) return std::unexpected("unknown command " + name);
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return std::unexpected("not answered");
  }
  return result.get();
}

std::string cape_png(std::uint32_t width, std::uint32_t height, std::size_t size) {
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xFF);
  }
  png += std::string("\x08\x06\0\0\0", 5);
  if (png.size() < size) png.resize(size, '\x42');
  return png;
}

void store_account(const std::string& uuid, const std::string& name, const std::string& mc_token) {
  accounts::Account account{uuid, name, "xuid", "ms-refresh", mc_token, platform::unix_seconds() + 86'400, std::nullopt};
  ASSERT_TRUE(accounts::save_accounts({account}));
}

void write_cape_session(const Json& document) {
  write_text(platform::user_profile_dir() / ".kavelnor" / "cape-session.json", to_text(document));
}

Json session_entry(const std::string& name, const std::string& token, std::int64_t updated) {
  return Json{{"name", name},
              {"token", token},
              {"expires", static_cast<std::int64_t>(platform::unix_millis()) + 3'600'000},
              {"updated", updated}};
}

}  // namespace kav::test
