#include "platform/outbox.h"

#include <algorithm>
#include <utility>

#include "platform/window.h"

namespace kav::platform {

Outbox::Outbox(Schedule schedule, GapMessage gap, Limits limits, std::function<Clock::time_point()> now)
    : schedule_(std::move(schedule)), gap_(std::move(gap)), limits_(limits), now_(std::move(now)) {}

std::size_t Outbox::next_batch(std::string* text) const {
  std::size_t size = 1;  // "["
  std::size_t taken = 0;
  for (; taken < items_.size(); ++taken) {
    const Item& item = items_[taken];
    const std::string gap_text = item.gap && gap_ ? gap_(item.stream, item.gap) : std::string();
    const std::string& message = item.gap ? gap_text : item.text;
    if (size > 1 && size + message.size() > limits_.batch_bytes) break;
    if (message.empty()) continue;
    if (size > 1) {
      ++size;
      if (text) *text += ',';
    }
    size += message.size();
    if (text) *text += message;
  }
  return taken;
}

bool Outbox::reply_in_next_batch() const {
  const auto end = items_.begin() + static_cast<std::ptrdiff_t>(next_batch(nullptr));
  return std::any_of(items_.begin(), end, [](const Item& item) { return item.reply; });
}

bool Outbox::want_schedule(std::chrono::milliseconds& delay) {
  if (scheduled_ || in_flight_ || items_.empty()) return false;
  scheduled_ = true;
  if (reply_in_next_batch()) {
    delay = std::chrono::milliseconds(0);
    return true;
  }
  const auto next = last_done_ + limits_.frame;
  const auto now = now_();
  delay = next > now ? std::chrono::ceil<std::chrono::milliseconds>(next - now) : std::chrono::milliseconds(0);
  return true;
}

std::uint64_t Outbox::post(std::string message) { return add(Item{std::move(message), {}, 0, 0, false}); }

std::uint64_t Outbox::post_reply(std::string message) { return add(Item{std::move(message), {}, 0, 0, true}); }

std::uint64_t Outbox::add(Item item) {
  std::chrono::milliseconds delay{};
  bool schedule = false;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = item.number = ++posted_;
    items_.push_back(std::move(item));
    schedule = want_schedule(delay);
  }
  if (schedule) schedule_(delay);
  return number;
}

std::uint64_t Outbox::post_droppable(const std::string& stream, std::string message) {
  std::chrono::milliseconds delay{};
  bool schedule = false;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++posted_;
    droppable_bytes_ += message.size();
    ++droppable_count_;
    items_.push_back(Item{std::move(message), stream, 0, number, false});
    while (droppable_count_ > limits_.droppable_messages ||
           (droppable_bytes_ > limits_.droppable_bytes && droppable_count_ > 1))
      drop_oldest();
    schedule = want_schedule(delay);
  }
  if (schedule) schedule_(delay);
  return number;
}

void Outbox::drop_oldest() {
  std::size_t i = first_droppable_;
  while (i < items_.size() && (items_[i].stream.empty() || items_[i].gap != 0)) ++i;
  if (i == items_.size()) return;
  --droppable_count_;
  droppable_bytes_ -= items_[i].text.size();
  if (i > 0 && items_[i - 1].gap != 0 && items_[i - 1].stream == items_[i].stream) {
    // Next to the gap of its own stream: counted there.
    ++items_[i - 1].gap;
    items_[i - 1].number = items_[i].number;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    first_droppable_ = i - 1;
  } else {
    items_[i].text = std::string();
    items_[i].gap = 1;
    first_droppable_ = i;
  }
}

std::string Outbox::take() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  if (items_.empty()) return {};
  std::string batch = "[";
  const std::size_t taken = next_batch(&batch);
  for (std::size_t i = 0; i < taken; ++i) {
    const Item& item = items_[i];
    if (!item.stream.empty() && !item.gap) {
      --droppable_count_;
      droppable_bytes_ -= item.text.size();
    }
  }
  if (taken > 0) in_flight_last_ = items_[taken - 1].number;
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(taken));
  first_droppable_ = first_droppable_ > taken ? first_droppable_ - taken : 0;
  batch += ']';
  if (batch.size() == 2) return {};
  in_flight_ = true;
  return batch;
}

std::uint64_t Outbox::delivered() {
  std::chrono::milliseconds delay{};
  bool schedule = false;
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_) last = in_flight_last_;
    in_flight_ = false;
    last_done_ = now_();
    schedule = want_schedule(delay);
  }
  if (schedule) schedule_(delay);
  return last;
}

std::size_t Outbox::waiting() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t Outbox::droppable_waiting() const {
  std::lock_guard lock(mutex_);
  return droppable_count_;
}

std::size_t Outbox::droppable_bytes_waiting() const {
  std::lock_guard lock(mutex_);
  return droppable_bytes_;
}

std::string event_message(const std::string& event, const nlohmann::ordered_json& payload) {
  // Invalid UTF-8 in a payload (a log line) is replaced, never thrown on.
  const nlohmann::ordered_json message{{"kind", "event"}, {"event", event}, {"payload", payload}};
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string skipped_message(const std::string& event, std::size_t count) {
  return event_message(event, nlohmann::ordered_json{{"skipped", count}});
}

}  // namespace kav::platform
