#pragma once
// The application as the game watcher sees it, recording what the watcher asks of it: the
// shared state, the events, the window changes and the exit.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "play/watcher.h"
#include "testkit.h"

namespace kav::test {

class RecordingGameHost final : public play::GameHost {
 public:
  shell::AppState& state() override { return state_; }
  shell::EventSink& events() override { return events_; }
  bool has_main_window() override { return window; }
  void hide_main_window() override { record("hide"); }
  void minimize_main_window() override { record("minimize"); }
  void restore_main_window() override { record("restore"); }
  void exit(int code) override;

  std::vector<std::string> calls() const;
  std::optional<int> exit_code() const;
  // Event names in order, the "game-log" lines, and the payload of the last event of a name.
  std::vector<std::string> names() const;
  std::vector<std::string> log_lines() const;
  std::optional<OrderedJson> last(const std::string& event) const;

  shell::AppState state_;
  RecordingEventSink events_;
  bool window = true;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<int> exit_code_;
};

}  // namespace kav::test
