#include "play/watch_loop.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/blocking.h"

namespace kav::play {

namespace {

// Sleeps until the next pass. A stoppable loop (a test's) sleeps in short slices, so that its stop
// request ends the sleep soon: the wait on a condition variable woken by a stop callback
// (condition_variable_any with a stop_token) hung for good under Wine when the stop request met the
// wait's own end. The program's watcher cannot be stopped and sleeps in one piece.
void pause(std::stop_token stop, std::chrono::milliseconds interval) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(interval);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!stop.stop_requested()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  }
}

}  // namespace

void watch_games(GameHost& host, WatchTiming timing, std::stop_token stop, GameWatcher::Finder finder) {
  GameWatcher watcher(host, std::move(finder));
  while (!stop.stop_requested()) {
    bool watching = false;
    core::run_guarded("game watcher", [&] { watching = watcher.poll(); });
    pause(stop, watching ? timing.watching : timing.idle);
  }
}

void start_watcher_thread(GameHost& host) {
  std::thread([&host] { watch_games(host); }).detach();
}

}  // namespace kav::play
