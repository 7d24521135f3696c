#pragma once
// The one shared application state: the running-game slot and three flags.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kav::shell {

struct RunningGame {
  std::uint32_t pid = 0;
  std::string mc;
  // Tells the watched process apart from a later one that reuses its id.
  std::uint64_t start_time = 0;
};

class AppState {
 public:
  std::atomic<bool> stopped_by_user{false};
  std::atomic<bool> launched{false};
  std::atomic<bool> busy{false};

  // A copy of the running game's version, or nothing when no game is watched.
  std::optional<std::string> running_game_version() const;
  std::optional<RunningGame> running_game() const;
  void set_running_game(std::optional<RunningGame> game);
  // Runs `fn` with the slot locked, so the game cannot be replaced or cleared meanwhile.
  template <class F>
  decltype(auto) with_running_game(F&& fn) const {
    std::lock_guard lock(slot_mutex_);
    return fn(std::as_const(slot_));
  }

 private:
  mutable std::mutex slot_mutex_;
  std::optional<RunningGame> slot_;
};

// Holds `busy` for one installation or launch and releases it on every way out.
class BusyClaim {
 public:
  // Empty when another operation already holds the flag; the flag is then left alone.
  static std::optional<BusyClaim> claim(AppState& state);
  BusyClaim(BusyClaim&& other) noexcept;
  BusyClaim& operator=(BusyClaim&&) = delete;
  BusyClaim(const BusyClaim&) = delete;
  ~BusyClaim();

 private:
  explicit BusyClaim(AppState* state) : state_(state) {}
  AppState* state_;
};

}  // namespace kav::shell
