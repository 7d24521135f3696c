#pragma once
// The queue of everything the native side sends to the page (replies and events). Any thread
// posts; the UI thread takes batches. Messages come out in the order in which they were posted,
// as one batch (one script call) at a time, and the next batch a frame after the page has run the
// last one: a page that falls behind never has more than one batch on its way, and always has
// time to draw and to answer a click between two. A batch that carries a reply goes as soon as
// the page has run the last: the page waits for it, and it asked for it itself.
// Messages posted as droppable (the lines of a game's log) wait up to a bound; past it the oldest
// of them are dropped, and one gap message in their place tells the page how many. The window
// layers of both systems share this; they only schedule `take` and report `delivered`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kav::platform {

struct OutboxLimits {
  // What may wait of droppable messages: the console shows no more lines than this anyway.
  std::size_t droppable_messages = 4000;
  std::size_t droppable_bytes = 4 * 1024 * 1024;
  // One batch carries at most this much (and always at least one message), so no single script
  // call keeps the page busy for long: a few hundred log lines.
  std::size_t batch_bytes = 32 * 1024;
  // The page has at least this long between the end of one batch and the next, to draw and to
  // answer the user.
  std::chrono::milliseconds frame{16};
};

class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = OutboxLimits;
  // Asks the UI thread to call `take` after the delay; called without the lock held, and only
  // when no call of `take` is scheduled or a batch on its way.
  using Schedule = std::function<void(std::chrono::milliseconds delay)>;
  // The message that stands for `count` dropped messages of `stream`.
  using GapMessage = std::function<std::string(const std::string& stream, std::size_t count)>;

  explicit Outbox(Schedule schedule, GapMessage gap = {}, Limits limits = {},
                  std::function<Clock::time_point()> now = Clock::now);

  // Each answers the message's number: 1 for the first posted, then counting up.
  std::uint64_t post(std::string message);
  std::uint64_t post_reply(std::string message);
  std::uint64_t post_droppable(const std::string& stream, std::string message);

  // The next batch as one JSON array text of the messages, oldest first; empty when nothing
  // waits. A batch is on its way until `delivered`.
  std::string take();
  // The page has run the batch (or it failed): the next one is scheduled a frame later. Answers
  // the number of the batch's last message, so a caller knows which of its messages the page has
  // run; 0 when no batch was on its way.
  std::uint64_t delivered();

  // What waits now (tests): messages, and droppable ones among them with their bytes.
  std::size_t waiting() const;
  std::size_t droppable_waiting() const;
  std::size_t droppable_bytes_waiting() const;

 private:
  struct Item {
    std::string text;
    std::string stream;     // empty: never dropped
    std::size_t gap = 0;    // not 0: stands for this many dropped messages of `stream`
    std::uint64_t number = 0;  // a gap's: that of the last message it stands for
    bool reply = false;
  };
  std::uint64_t add(Item item);
  // Under the lock: how many of the waiting messages the next batch takes (one at least, if any wait), their
  // texts appended to `text` when given; `take` and the reply check share this one rule.
  std::size_t next_batch(std::string* text) const;
  // Under the lock: whether the next batch would carry a reply.
  bool reply_in_next_batch() const;
  // Under the lock: whether a take must be scheduled now, and after how long.
  bool want_schedule(std::chrono::milliseconds& delay);
  void drop_oldest();

  Schedule schedule_;
  GapMessage gap_;
  Limits limits_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t first_droppable_ = 0;  // no droppable message lies before this index
  std::size_t droppable_count_ = 0;
  std::size_t droppable_bytes_ = 0;
  bool scheduled_ = false;
  bool in_flight_ = false;
  std::uint64_t posted_ = 0;          // the number of the last message posted
  std::uint64_t in_flight_last_ = 0;  // the number of the last message of the batch on its way
  Clock::time_point last_done_ = Clock::time_point::min();  // no batch yet
};

}  // namespace kav::platform
