#pragma once
// The queue of everything the native side sends to the page (replies and events). Any thread
// posts; the UI thread drains. Messages come out in the order in which they were posted, and a
// drain is scheduled once per batch, never lost.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kav::platform {

class Outbox {
 public:
  // `schedule_drain` asks the UI thread to call `take` soon; it is called without the lock held.
  explicit Outbox(std::function<void()> schedule_drain) : schedule_drain_(std::move(schedule_drain)) {}

  void post(std::string message);
  // Everything posted so far, oldest first; a later post schedules the next drain.
  std::deque<std::string> take();

 private:
  std::function<void()> schedule_drain_;
  std::mutex mutex_;
  std::deque<std::string> messages_;
  bool scheduled_ = false;
};

}  // namespace kav::platform
