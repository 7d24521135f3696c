#include "shell/state.h"

namespace kav::shell {

std::optional<std::string> AppState::running_game_version() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return std::nullopt;
  return slot_->mc;
}

std::optional<RunningGame> AppState::running_game() const {
  std::lock_guard lock(slot_mutex_);
  return slot_;
}

void AppState::set_running_game(std::optional<RunningGame> game) {
  std::lock_guard lock(slot_mutex_);
  slot_ = std::move(game);
}

std::optional<BusyClaim> BusyClaim::claim(AppState& state) {
  if (state.busy.exchange(true)) return std::nullopt;
  return BusyClaim(&state);
}

BusyClaim::BusyClaim(BusyClaim&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

BusyClaim::~BusyClaim() {
  if (state_) state_->busy.store(false);
}

}  // namespace kav::shell
