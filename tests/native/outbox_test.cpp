#include "platform/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;
using kav::platform::Outbox;

std::string quoted(const std::string& s) { return kav::Json(s).dump(); }

std::vector<std::string> texts(const std::string& batch) {
  std::vector<std::string> out;
  if (batch.empty()) return out;
  for (const auto& m : kav::Json::parse(batch)) out.push_back(m.is_string() ? m.get<std::string>() : m.dump());
  return out;
}

std::string gap(const std::string& stream, std::size_t count) {
  return quoted("gap " + stream + " " + std::to_string(count));
}

// A stand-in for the UI thread: it takes a batch whenever one was scheduled, and the page runs it
// at once.
struct UiThread {
  std::mutex mutex;
  std::condition_variable wake;
  int pending = 0;
  bool stop = false;
  std::vector<std::string> received;
  int batches = 0;

  void schedule() {
    std::lock_guard lock(mutex);
    ++pending;
    wake.notify_one();
  }
  void run(Outbox& outbox) {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return pending > 0 || stop; });
      if (pending == 0 && stop) return;
      --pending;
      lock.unlock();
      auto batch = texts(outbox.take());
      outbox.delivered();
      lock.lock();
      if (!batch.empty()) ++batches;
      received.insert(received.end(), batch.begin(), batch.end());
    }
  }
};

// The outbox on a clock the test moves; what it schedules is recorded.
struct Manual {
  Outbox::Clock::time_point now{};
  std::vector<std::chrono::milliseconds> scheduled;
  Outbox outbox;
  explicit Manual(Outbox::Limits limits = {})
      : outbox([this](std::chrono::milliseconds d) { scheduled.push_back(d); }, gap, limits, [this] { return now; }) {}
};

TEST(Outbox, MessagesFromManyThreadsArriveOnceAndInTheOrderEachThreadSentThem) {
  UiThread ui;
  Outbox outbox([&](std::chrono::milliseconds) { ui.schedule(); }, gap, Outbox::Limits{.frame = 0ms});
  std::thread consumer([&] { ui.run(outbox); });

  constexpr int threads = 8, per_thread = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) outbox.post(quoted(std::to_string(t) + ":" + std::to_string(i)));
    });
  for (auto& s : senders) s.join();
  while (outbox.waiting() > 0) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard lock(ui.mutex);
    ui.stop = true;
    ui.wake.notify_one();
  }
  consumer.join();

  ASSERT_EQ(ui.received.size(), static_cast<std::size_t>(threads * per_thread));
  std::map<int, int> next;
  for (const std::string& m : ui.received) {
    int t = std::stoi(m.substr(0, m.find(':')));
    int i = std::stoi(m.substr(m.find(':') + 1));
    EXPECT_EQ(i, next[t]) << m;
    next[t] = i + 1;
  }
  EXPECT_TRUE(outbox.take().empty());
  EXPECT_LT(ui.batches, threads * per_thread);  // batched, not one call per message
}

TEST(Outbox, OneBatchAtATimeAndTheNextAFrameAfterThePageHasRunTheLast) {
  Manual m;
  m.outbox.post(quoted("a"));
  m.outbox.post(quoted("b"));
  ASSERT_EQ(m.scheduled, (std::vector<std::chrono::milliseconds>{0ms}));
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"a", "b"}));
  // On its way: what comes now waits for the page.
  m.outbox.post(quoted("c"));
  m.now += 40ms;
  m.outbox.post(quoted("d"));
  EXPECT_EQ(m.scheduled.size(), 1u);
  m.outbox.delivered();
  ASSERT_EQ(m.scheduled.size(), 2u);
  EXPECT_EQ(m.scheduled.back(), 16ms);  // the page's frame to draw and answer clicks
  m.now += 16ms;
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"c", "d"}));
  m.now += 3ms;
  m.outbox.delivered();
  EXPECT_EQ(m.scheduled.size(), 2u);  // nothing waits: nothing scheduled
  // A message a little later waits out the rest of the frame; one after a quiet time goes at once.
  m.now += 10ms;
  m.outbox.post(quoted("e"));
  EXPECT_EQ(m.scheduled.back(), 6ms);
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"e"}));
  m.outbox.delivered();
  m.now += 1s;
  m.outbox.post(quoted("f"));
  EXPECT_EQ(m.scheduled.back(), 0ms);
  EXPECT_TRUE(m.outbox.take().size() > 0);
  EXPECT_TRUE(m.outbox.take().empty());
}

// The page waits for a reply it asked for: a batch that carries one goes as soon as the page has
// run the last, unless it lies behind a full batch of other messages.
TEST(Outbox, AReplyGoesWithoutWaitingOutTheFrame) {
  Manual m(Outbox::Limits{.batch_bytes = 64});
  m.outbox.post(quoted("event"));
  (void)m.outbox.take();
  m.outbox.post(quoted("progress"));
  m.outbox.post_reply(quoted("reply"));
  m.outbox.delivered();
  EXPECT_EQ(m.scheduled.back(), 0ms);
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"progress", "reply"}));
  m.outbox.delivered();
  // Behind a batch's worth of log lines, that batch still waits out the frame; the next, with
  // the reply, does not.
  m.outbox.post(quoted("hold"));
  (void)m.outbox.take();
  for (int i = 0; i < 10; ++i) m.outbox.post_droppable("game-log", quoted("line " + std::to_string(i)));
  m.outbox.post_reply(quoted("reply 2"));
  m.outbox.delivered();
  EXPECT_EQ(m.scheduled.back(), 16ms);
  std::vector<std::string> got = texts(m.outbox.take());
  while (std::find(got.begin(), got.end(), "reply 2") == got.end()) {
    m.outbox.delivered();
    auto more = texts(m.outbox.take());
    ASSERT_FALSE(more.empty());
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(m.scheduled.back(), 0ms);
  EXPECT_EQ(got.back(), "reply 2");  // in its place, after the lines
  EXPECT_EQ(got.size(), 11u);
}

// The window shows the page once the page has run one given reply: it learns that from the number
// of the last message of each batch the page has run.
TEST(Outbox, DeliveredTellsTheNumberOfTheLastMessageThePageHasRun) {
  Manual m(Outbox::Limits{.droppable_messages = 2, .batch_bytes = 12});
  EXPECT_EQ(m.outbox.delivered(), 0u);  // nothing on its way
  EXPECT_EQ(m.outbox.post(quoted("a")), 1u);
  EXPECT_EQ(m.outbox.post(quoted("b")), 2u);
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"a", "b"}));
  const auto reply = m.outbox.post(quoted("the reply"));
  EXPECT_EQ(reply, 3u);
  EXPECT_EQ(m.outbox.delivered(), 2u);  // the reply came after that batch left
  EXPECT_EQ(m.outbox.post_droppable("log", quoted("l1")), 4u);
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"the reply"}));  // a batch is full
  EXPECT_EQ(m.outbox.delivered(), reply);
  EXPECT_EQ(m.outbox.delivered(), 0u);
  // Dropped lines: their gap carries the number of the last line it stands for.
  m.outbox.post_droppable("log", quoted("l2"));
  m.outbox.post_droppable("log", quoted("l3"));
  m.outbox.post_droppable("log", quoted("l4"));
  (void)m.outbox.take();
  EXPECT_EQ(m.outbox.delivered(), 5u);  // the gap for l1 and l2
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"l3", "l4"}));
  EXPECT_EQ(m.outbox.delivered(), 7u);
}

TEST(Outbox, DroppableMessagesWaitUpToTheBoundAndAGapCountsTheDroppedInTheirPlace) {
  Manual m;
  m.outbox.post(quoted("start"));
  ASSERT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"start"}));
  // The page is stuck on that batch while a game writes 10,000 lines and then ends.
  for (int i = 0; i < 10'000; ++i) m.outbox.post_droppable("game-log", quoted("line " + std::to_string(i)));
  m.outbox.post(quoted("exit"));
  EXPECT_EQ(m.outbox.droppable_waiting(), 4000u);
  EXPECT_EQ(m.outbox.waiting(), 4002u);  // the gap, the 4000 newest lines, the end
  m.outbox.delivered();
  std::vector<std::string> got;
  for (int batch = 0; batch < 100; ++batch) {
    auto more = texts(m.outbox.take());
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
    m.outbox.delivered();
  }
  ASSERT_EQ(got.size(), 4002u);
  EXPECT_EQ(got[0], "gap game-log 6000");
  EXPECT_EQ(got[1], "line 6000");
  EXPECT_EQ(got[4000], "line 9999");
  EXPECT_EQ(got[4001], "exit");
  EXPECT_EQ(m.outbox.droppable_waiting(), 0u);
  EXPECT_EQ(m.outbox.droppable_bytes_waiting(), 0u);
}

TEST(Outbox, MessagesThatMustArriveAreNeverDroppedAndKeepTheirPlace) {
  Manual m(Outbox::Limits{.droppable_messages = 3});
  m.outbox.post(quoted("hold"));
  (void)m.outbox.take();
  for (const char* t : {"l1", "l2", "reply", "l3", "l4", "l5", "l6"}) {
    if (std::string(t) == "reply")
      m.outbox.post(quoted(t));
    else
      m.outbox.post_droppable("game-log", quoted(t));
  }
  m.outbox.delivered();
  EXPECT_EQ(texts(m.outbox.take()),
            (std::vector<std::string>{"gap game-log 2", "reply", "gap game-log 1", "l4", "l5", "l6"}));
}

TEST(Outbox, BytesWaitingAndBatchesAreBoundedToo) {
  Manual m;
  m.outbox.post(quoted("hold"));
  (void)m.outbox.take();
  const std::string big(100'000, 'x');
  for (int i = 0; i < 100; ++i) m.outbox.post_droppable("game-log", quoted(std::to_string(i) + big));
  EXPECT_LE(m.outbox.droppable_bytes_waiting(), 4u * 1024 * 1024);
  EXPECT_GE(m.outbox.droppable_bytes_waiting(), 3u * 1024 * 1024);
  m.outbox.delivered();
  std::size_t batches = 0, messages = 0;
  for (std::string batch = m.outbox.take(); !batch.empty(); batch = m.outbox.take()) {
    // Past the limit only when one message alone is larger.
    EXPECT_TRUE(batch.size() <= Outbox::Limits{}.batch_bytes + 2 || texts(batch).size() == 1);
    messages += texts(batch).size();
    ++batches;
    m.outbox.delivered();
  }
  EXPECT_GT(batches, 30u);
  EXPECT_GE(messages, 40u);
  // One message larger than a batch still goes, alone.
  const std::string huge(Outbox::Limits{}.batch_bytes + 1000, 'y');
  m.outbox.post(quoted(huge));
  m.outbox.post(quoted("after"));
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{huge}));
  m.outbox.delivered();
  EXPECT_EQ(texts(m.outbox.take()), (std::vector<std::string>{"after"}));
}

TEST(Outbox, TheGapIsTheEventsListenersGetInPlaceOfTheDroppedOnes) {
  EXPECT_EQ(kav::platform::skipped_message("game-log", 1200),
            R"({"kind":"event","event":"game-log","payload":{"skipped":1200}})");
  EXPECT_EQ(kav::platform::event_message("game-log", kav::OrderedJson{{"line", "a"}}),
            R"({"kind":"event","event":"game-log","payload":{"line":"a"}})");
}

}  // namespace
