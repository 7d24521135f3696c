// Two launcher processes on one home: each of their updates of a record lands, and a reader in a
// third place never sees a record half written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "fakes/command_call.h"
#include "play/servers.h"
#include "testkit.h"

namespace kav {
namespace {

constexpr int servers_per_launcher = 100;

std::string address(const std::string& launcher, int i) {
  return "l" + launcher + "-" + std::to_string(i) + ".example";
}

// One launcher's part, run in a process of its own by the test below.
TEST(TwoLaunchers, DISABLED_AddServers) {
  const char* launcher = std::getenv("KAV_TEST_CHILD");
  ASSERT_NE(launcher, nullptr);
  for (int i = 0; i < servers_per_launcher; ++i) {
    auto reply = test::call_command("server_add", {{"name", "n"}, {"address", address(launcher, i)}});
    ASSERT_TRUE(reply) << reply.error();
  }
}

TEST(TwoLaunchers, OnOneHomeLoseNoUpdateAndNoReaderSeesAPartialRecord) {
  test::TempHome home;
  // The home and its list are there, as after any first start.
  ASSERT_TRUE(play::save_servers(play::default_servers()));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done) {
      auto text = core::read_file(play::servers_json_path(), core::record_limit);
      if (!text) continue;
      ++reads;
      const Json list = Json::parse(*text, nullptr, false);
      if (!list.is_array() || list.size() < play::default_servers().size()) ++partial;
#ifdef _WIN32
      // Wine's rename waits until no reader holds the target open (Windows replaces it regardless):
      // the reader leaves it gaps.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
    }
  });
  const std::vector<int> codes = test::run_test_in_children("TwoLaunchers.DISABLED_AddServers", 2);
  done = true;
  reader.join();

  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  const play::ServerList servers = play::load_servers();
  EXPECT_EQ(servers.size(), play::default_servers().size() + 2 * servers_per_launcher);
  for (const std::string launcher : {"0", "1"}) {
    for (int i = 0; i < servers_per_launcher; ++i)
      EXPECT_TRUE(play::find_server(servers, address(launcher, i))) << address(launcher, i);
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(partial, 0);
}

}  // namespace
}  // namespace kav
