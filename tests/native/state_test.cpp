/*
 * Tests AppState's running-game slot and BusyClaim, the guard around the busy flag.
 * claim_game_start reserves the slot only while it is empty and returns a nonzero token.
 * fill_claim and release_claim act only while that token still owns the slot. BusyClaim::claim
 * gives an empty object when the flag is held, and the winner's destructor clears the flag, even
 * during unwinding.
 */
#include "shell/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kav::shell {
namespace {

TEST(AppState, RunningGameVersionFollowsTheSlot) {
  AppState state;
  EXPECT_FALSE(state.running_game_version());
  state.set_running_game(RunningGame{4242, "1.21.11"});
  EXPECT_EQ(state.running_game_version(), "1.21.11");
  EXPECT_EQ(state.running_game()->pid, 4242u);
  state.set_running_game(std::nullopt);
  EXPECT_FALSE(state.running_game_version());
}

// The token returned here is what later fill and release calls must present; 0 means the slot was
// taken.
TEST(AppState, AStartClaimsTheEmptySlotAndReleasesOnlyItsOwnClaim) {
  AppState state;
  const auto first = state.claim_game_start("1.21.4");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(state.running_game_version(), "1.21.4");
  EXPECT_EQ(state.claim_game_start("1.20.1"), 0u) << "a second start while the first is on its way";
  state.fill_claim(first, 77, 5);
  EXPECT_EQ(state.running_game()->pid, 77u);
  EXPECT_EQ(state.running_game()->start_time, 5u);
  EXPECT_TRUE(state.release_claim(first));
  EXPECT_FALSE(state.running_game());
  EXPECT_FALSE(state.release_claim(first));

  // The watcher found the game: the claim is gone and nothing of the start touches the slot.
  const auto second = state.claim_game_start("1.21.4");
  // Setting the game directly replaces the pending claim. The old token's fill and release then
  // touch nothing, and the slot stays with the game that was found.
  state.set_running_game(RunningGame{88, "1.21.4", 9});
  state.fill_claim(second, 1, 1);
  EXPECT_FALSE(state.release_claim(second));
  EXPECT_EQ(state.running_game()->pid, 88u);
  EXPECT_NE(state.claim_game_start("1.21.4"), second);
}

// Lets `count` threads on once all of them have arrived (std::barrier's atomic waits hang in
// mingw's libstdc++ under Wine).
class Gate {
 public:
  explicit Gate(int count) : left_(count) {}
  // The last arrival brings the count to zero and wakes the rest. The predicate lets it pass
  // without waiting and guards against spurious wakeups.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) opened_.notify_all();
    opened_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int left_;
};

TEST(AppState, OnlyOneOfManyConcurrentClaimsOfBusyWins) {
  for (int round = 0; round < 50; ++round) {
    AppState state;
    constexpr int kThreads = 8;
    Gate start(kThreads);
    std::atomic<int> winners{0};
    Gate done(kThreads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto claim = BusyClaim::claim(state);
        if (claim) winners.fetch_add(1);
        done.arrive_and_wait();  // hold the claim until every thread has tried
      });
    }
    // Clearing the vector joins every jthread, so the checks below run only after all claims have
    // been released.
    threads.clear();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_FALSE(state.busy.load());
  }
}

TEST(AppState, RefusedClaimLeavesTheHoldersFlagAlone) {
  AppState state;
  auto first = BusyClaim::claim(state);
  ASSERT_TRUE(first);
  {
    auto second = BusyClaim::claim(state);
    // This claim never set the flag, so destroying it must leave the holder's flag set.
    EXPECT_FALSE(second);
  }
  EXPECT_TRUE(state.busy.load());
  first.reset();
  EXPECT_FALSE(state.busy.load());
}

TEST(AppState, BusyIsReleasedWhenTheOperationThrows) {
  AppState state;
  try {
    auto claim = BusyClaim::claim(state);
    ASSERT_TRUE(claim);
    // Unwinding runs the claim's destructor, which clears the flag before the handler is reached.
    throw std::runtime_error("download failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.busy.load());
  EXPECT_TRUE(BusyClaim::claim(state));
}

}  // namespace
}  // namespace kav::shell
