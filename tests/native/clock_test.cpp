// The clock's test hook: a clock fixed inside another gives way to the outer one when it ends.
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace kav {
namespace {

TEST(Clock, ANestedClockGivesWayToTheOuterOneAndThenToTheSystemClock) {
  {
    platform::ScopedClock outer([] { return std::uint64_t{1'000'000}; });
    {
      platform::ScopedClock inner([] { return std::uint64_t{2'000'000}; });
      EXPECT_EQ(platform::unix_seconds(), 2000u);
    }
    EXPECT_EQ(platform::unix_seconds(), 1000u);
  }
  EXPECT_GT(platform::unix_seconds(), 1'600'000'000u);  // after 2020: the system's own clock again
}

}  // namespace
}  // namespace kav
