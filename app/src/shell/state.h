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
  // Not 0 while the game is one the launcher is starting and the watcher has not found yet.
  std::uint64_t claim = 0;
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
  // A start takes the empty slot before its process exists, so a second start sees a game at
  // once. Answers the claim's number, or 0 when the slot holds a game.
  std::uint64_t claim_game_start(std::string mc);
  // Writes the started process into the claim, while the slot still holds it.
  void fill_claim(std::uint64_t claim, std::uint32_t pid, std::uint64_t start_time);
  // Empties the slot when it still holds the claim (the watcher has not found the game); true then.
  bool release_claim(std::uint64_t claim);
  // Runs `fn` with the slot locked, so the game cannot be replaced or cleared meanwhile.
  template <class F>
  decltype(auto) with_running_game(F&& fn) const {
    std::lock_guard lock(slot_mutex_);
    return fn(std::as_const(slot_));
  }

 private:
  mutable std::mutex slot_mutex_;
  std::optional<RunningGame> slot_;
  std::uint64_t last_claim_ = 0;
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
