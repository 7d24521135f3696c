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

std::uint64_t AppState::claim_game_start(std::string mc) {
  std::lock_guard lock(slot_mutex_);
  if (slot_) return 0;
  slot_ = RunningGame{0, std::move(mc), 0, ++last_claim_};
  return last_claim_;
}

void AppState::fill_claim(std::uint64_t claim, std::uint32_t pid, std::uint64_t start_time) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_ || slot_->claim != claim) return;
  slot_->pid = pid;
  slot_->start_time = start_time;
}

bool AppState::release_claim(std::uint64_t claim) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_ || slot_->claim != claim) return false;
  slot_.reset();
  return true;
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
