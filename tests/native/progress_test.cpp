#include "install/progress.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testkit.h"

namespace kav::install {
namespace {

TEST(Progress, EveryCallEmitsOneEventForTheReportersVersion) {
  test::RecordingEventSink sink;
  ProgressReporter progress(sink, "1.21.11");
  progress("Versionen prüfen", 0, 1);
  progress("Fabric API", 2, 2);
  progress("Assets", 18446744073709551615ULL, 18446744073709551615ULL);

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "install-progress");
  // The payload's keys keep this order on their way to the page.
  EXPECT_EQ(to_text(events[0].second), R"({"mc":"1.21.11","stage":"Versionen prüfen","done":0,"total":1})");
  EXPECT_EQ(to_text(events[1].second), R"({"mc":"1.21.11","stage":"Fabric API","done":2,"total":2})");
  EXPECT_EQ(events[2].second["done"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(events[2].second.size(), 4u);
}

class ThrowingSink final : public shell::EventSink {
 public:
  void emit(const std::string&, const OrderedJson&) override { throw std::runtime_error("window gone"); }
};

TEST(Progress, AFailingDeliveryIsNotTheCallersProblem) {
  ThrowingSink sink;
  ProgressReporter progress(sink, "1.21.4");
  EXPECT_NO_THROW(progress("Kavelnor", 0, 2));
  EXPECT_NO_THROW(emit_install_progress(sink, "1.21.4", "\xff broken utf-8", 1, 2));
}

}  // namespace
}  // namespace kav::install
