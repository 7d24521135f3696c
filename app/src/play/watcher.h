#pragma once
// The game watcher: one thread for the life of the program that notices a running game of one of
// the launcher's instances (whoever started it), streams its latest.log to the UI, judges at the
// end whether it crashed, counts play time and applies the after-launch setting to the window.
// `kill_game` ends the watched game.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/state.h"

namespace kav::play {

// What the watcher needs of the application.
class GameHost {
 public:
  virtual ~GameHost() = default;
  virtual shell::AppState& state() = 0;
  virtual shell::EventSink& events() = 0;
  virtual bool has_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void minimize_main_window() = 0;
  virtual void restore_main_window() = 0;  // unminimize, show, focus
  virtual void exit(int code) = 0;         // asks the application to end; the caller goes on
};

// The watcher's own record of the game it watches.
struct WatchedGame {
  std::string mc;
  std::string head;     // the first bytes of latest.log as last seen, at most 96
  std::string partial;  // bytes after the last newline, at most `log_line_limit`
  bool skipping = false;  // passing over the rest of a line that went out cut at the limit
  std::deque<std::string> lines;  // the last non-empty log lines, at most 200, oldest first
  std::uint64_t started = 0;      // Unix milliseconds when the game was found
  std::uint64_t offset = 0;       // how far latest.log has been read
  bool launched_here = false;
};

// A game process: its id, the instance it belongs to and its start time.
struct FoundGame {
  std::uint32_t pid = 0;
  std::string mc;
  std::uint64_t start_time = 0;
};

// The longest log line that goes out whole: a longer one is cut there and the rest of it is
// passed over. Real lines are far shorter; 16 KiB keeps the 200 kept lines under 4 MiB and an
// end event under 1 MiB, however a game writes.
inline constexpr std::size_t log_line_limit = 16 * 1024;

std::filesystem::path latest_log_path(std::string_view mc);

// The version name that a lower-cased command line names behind the lower-cased instances
// folder: the first occurrence followed by one "/" or "\" and a valid version name.
std::optional<std::string> version_in_command_line(std::string_view command_line, std::string_view instances);

// The first Java process, in listing order, whose command line names an instance. The name is
// that of the instance folder as it is spelled on disk.
std::optional<FoundGame> find_game_process();

// Reads what was added to latest.log since the last call and sends every whole new line. A read
// takes at most 4 MiB; with `to_end`, a file that grew by more is read from its last 4 MiB, so
// the end of the game is judged from the end of its log.
void tail_latest_log(shell::EventSink& events, WatchedGame& game, const std::filesystem::path& log,
                     bool to_end = false);

// "hs_err_pid*.log", any letter case: the crash file of the Java runtime.
bool is_hs_err_file(std::string_view file_name);

// The newest crash report written at or after `started` (Unix milliseconds): a ".txt" file in the
// instance's "crash-reports" folder, else a Java crash file in the instance folder itself.
std::optional<std::filesystem::path> find_crash_report(const std::filesystem::path& instance, std::uint64_t started);

// One pass after another; `poll` runs a single pass and says whether a game is now watched.
class GameWatcher {
 public:
  using Finder = std::function<std::optional<FoundGame>()>;
  // `finder` stands in for `find_game_process` (tests).
  explicit GameWatcher(GameHost& host, Finder finder = {}) : host_(host), finder_(std::move(finder)) {}
  bool poll();

 private:
  void game_start(const FoundGame& found);
  void game_end();

  GameHost& host_;
  Finder finder_;
  std::optional<WatchedGame> watched_;
};

// The end of a game the launcher started that ended before the watcher found it (a Java that
// refused its options, say): releases the slot's claim, clears `launched` and sends "game-exit"
// as a crash with the last lines of the game's own output file. Nothing when the watcher has
// found the game: it reports the end itself.
void report_unseen_end(shell::AppState& state, shell::EventSink& events, const std::string& mc, std::uint64_t claim,
                       std::uint64_t started);

// The last non-empty lines of a text file, at most `count`, oldest first, from at most its last
// 256 KiB; each as a log line is sent.
std::deque<std::string> last_lines_of_file(const std::filesystem::path& file, std::size_t count);

// Command kill_game: ends the watched game with everything it started; answers null.
shell::Result kill_game(shell::AppState& state);

}  // namespace kav::play
