#pragma once
// The game watcher's thread: passes of the watcher one after another, for the life of the program.
// Kept apart from the watcher's reading of logs and command lines, which builds without threads.
#include <chrono>
#include <stop_token>

#include "play/watcher.h"

namespace kav::play {

struct WatchTiming {
  std::chrono::milliseconds idle{1500};     // between passes while no game runs
  std::chrono::milliseconds watching{700};  // between passes while a game is watched
};

// The poll loop; returns only when `stop` is requested (the program's watcher never stops). A pass
// that fails unexpectedly is reported and the next pass comes as usual. `finder` stands in for the
// process search (tests).
void watch_games(GameHost& host, WatchTiming timing = {}, std::stop_token stop = {}, GameWatcher::Finder finder = {});
// Starts the program's watcher thread; it runs until the process ends.
void start_watcher_thread(GameHost& host);

}  // namespace kav::play
