#include "install/update.h"

#include <gtest/gtest.h>

namespace kav::install {
namespace {

TEST(VersionNumbers, SplitsAtEverySeparatorAndReadsOddPiecesAsZero) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> numbers;
  };
  const std::vector<Case> cases = {
      {"2.0.10", {2, 0, 10}},
      {"2.1-beta", {2, 1, 0}},
      {"2.1.0+hotfix", {2, 1, 0, 0}},
      {"", {0}},
      {"7", {7}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"-3", {0, 3}},
      {"1.0a", {1, 0}},
      {"1. 2", {1, 0}},
      {"18446744073709551615", {18446744073709551615ULL}},
      {"18446744073709551616.1", {0, 1}},
      {"007.08", {7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << c.text;
}

TEST(VersionNumbers, ComparesNumericallyAndNeverCallsAnOlderReleaseNewer) {
  struct Case {
    std::string latest;
    std::string installed;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"2.0.10", "2.0.9", true},
      {"2.0.9", "2.0.10", false},
      {"2.1.0", "2.1", true},
      {"2.1", "2.1.0", false},
      {"2.1", "2.1-beta", false},
      {"2.1.0+hotfix", "2.1.0", true},
      {"1.9.9", "2.0.0", false},
      {"2.0.0", "2.0.0", false},
      {"10.0", "9.99", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
}

}  // namespace
}  // namespace kav::install
