#pragma once
// The direct start: the launcher starts the game's Java itself. The whole command line goes into
// the argument file "launch.args" in the instance folder (it holds the access token, so only the
// owner may read it, and it is removed soon after the start); Java gets only "@" and its path,
// which also names the instance for the game watcher.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "install/direct/install.h"
#include "platform/target.h"

namespace kav::play {

// Who plays: taken from the first stored account.
struct GameLogin {
  std::string name;
  std::string uuid;
  std::string access_token;
  std::string xuid;
  std::string user_type = "msa";
};

using TemplateMap = std::map<std::string, std::string>;

// The texts of the entries whose rules allow them, lists spread out in order.
std::vector<std::string> collect_arguments(const platform::TargetPlatform& target,
                                           const std::vector<install::Arg>& args, bool has_custom_resolution);
// Every "${key}" of a key in `values` replaced; other placeholders stay.
std::vector<std::string> substitute_placeholders(std::vector<std::string> texts, const TemplateMap& values);

// The whole argument list of a start, in order.
std::vector<std::string> build_arguments(const platform::TargetPlatform& target, std::string_view mc,
                                         const install::LaunchPlan& plan, const core::Settings& settings,
                                         const GameLogin& login, const std::optional<std::string>& join);

// The text of "launch.args": each argument quoted on a line of its own.
std::string argument_file_text(const std::vector<std::string>& args);

// Starts the game of `mc`; answers the process id, or the message. `ended`, when given, is called
// once on a thread of its own when the started process has ended.
std::expected<std::uint32_t, std::string> launch_direct(const platform::TargetPlatform& target, std::string_view mc,
                                                        const install::LaunchPlan& plan,
                                                        const core::Settings& settings, const GameLogin& login,
                                                        const std::optional<std::string>& join,
                                                        std::function<void()> ended = {});

// Removes every argument file still waiting for its timed removal (at the program's end).
void remove_pending_start_files();

// Tests: how long an argument file lives after a start (20 s otherwise).
class ScopedStartFileLifetime {
 public:
  explicit ScopedStartFileLifetime(std::chrono::milliseconds lifetime);
  ~ScopedStartFileLifetime();
  ScopedStartFileLifetime(const ScopedStartFileLifetime&) = delete;
  ScopedStartFileLifetime& operator=(const ScopedStartFileLifetime&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

}  // namespace kav::play
