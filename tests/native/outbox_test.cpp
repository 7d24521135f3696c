#include "platform/outbox.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stand-in for the UI thread: it drains whenever a drain was scheduled.
struct UiThread {
  std::mutex mutex;
  std::condition_variable wake;
  int pending = 0;
  bool stop = false;
  std::vector<std::string> received;
  int drains = 0;

  void schedule() {
    std::lock_guard lock(mutex);
    ++pending;
    wake.notify_one();
  }
  void run(kav::platform::Outbox& outbox) {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return pending > 0 || stop; });
      if (pending == 0 && stop) return;
      --pending;
      lock.unlock();
      auto batch = outbox.take();
      lock.lock();
      ++drains;
      received.insert(received.end(), batch.begin(), batch.end());
    }
  }
};

TEST(Outbox, MessagesFromManyThreadsArriveOnceAndInTheOrderEachThreadSentThem) {
  UiThread ui;
  kav::platform::Outbox outbox([&] { ui.schedule(); });
  std::thread consumer([&] { ui.run(outbox); });

  constexpr int threads = 8, per_thread = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) outbox.post(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& s : senders) s.join();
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
  EXPECT_LE(ui.drains, threads * per_thread);
}

TEST(Outbox, OneDrainIsScheduledPerBatch) {
  int scheduled = 0;
  kav::platform::Outbox outbox([&] { ++scheduled; });
  outbox.post("a");
  outbox.post("b");
  EXPECT_EQ(scheduled, 1);
  auto batch = outbox.take();
  EXPECT_EQ(std::vector<std::string>(batch.begin(), batch.end()), (std::vector<std::string>{"a", "b"}));
  outbox.post("c");
  EXPECT_EQ(scheduled, 2);
}

}  // namespace
