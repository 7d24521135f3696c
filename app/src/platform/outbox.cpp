#include "platform/outbox.h"

#include <utility>

namespace kav::platform {

void Outbox::post(std::string message) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    schedule = !std::exchange(scheduled_, true);
  }
  if (schedule) schedule_drain_();
}

std::deque<std::string> Outbox::take() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  return std::exchange(messages_, {});
}

}  // namespace kav::platform
