#include "play/watch_loop.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/blocking.h"

namespace kav::play {

void watch_games(GameHost& host, WatchTiming timing, std::stop_token stop, GameWatcher::Finder finder) {
  GameWatcher watcher(host, std::move(finder));
  while (!stop.stop_requested()) {
    bool watching = false;
    core::run_guarded("game watcher", [&] { watching = watcher.poll(); });
    // A condition variable lets a test's stop request end the sleep at once.
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    wake.wait_for(lock, stop, watching ? timing.watching : timing.idle, [] { return false; });
  }
}

void start_watcher_thread(GameHost& host) {
  std::thread([&host] { watch_games(host); }).detach();
}

}  // namespace kav::play
