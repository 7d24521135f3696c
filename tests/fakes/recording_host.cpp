#include "fakes/recording_host.h"

namespace kav::test {

void RecordingGameHost::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void RecordingGameHost::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingGameHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<int> RecordingGameHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> RecordingGameHost::names() const {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_.events()) out.push_back(name);
  return out;
}

std::vector<std::string> RecordingGameHost::log_lines() const {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_.events())
    if (name == "game-log") out.push_back(payload["line"]);
  return out;
}

std::optional<OrderedJson> RecordingGameHost::last(const std::string& event) const {
  std::optional<OrderedJson> found;
  for (const auto& [name, payload] : events_.events())
    if (name == event) found = payload;
  return found;
}

}  // namespace kav::test
