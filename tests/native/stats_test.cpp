/*
 * Tests the play statistics store. record_launch and record_play update a JSON file under the test
 * home. stats_get reads that file back as totals, per-version entries and a seven-day week. The
 * fixture replaces the launcher clock with one driven by the member now, in seconds, scaled to the
 * milliseconds the clock reports; tests move time by changing now. Days are stored as whole days
 * since 1970, written as decimal string keys.
 */
#include "play/stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/paths.h"
#include "platform/clock.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav {
namespace {

using play::load_stats;
using play::record_launch;
using play::record_play;
using play::stats_get;
using play::stats_path;

// Seconds in a day; a day key is a time in seconds divided by this.
constexpr std::uint64_t day = 86'400;

class PlayStats : public ::testing::Test {
 protected:
  // Seconds since 1970 that the launcher's clock reads.
  std::uint64_t now = 20'000 * day + 3'600;
  platform::ScopedClock clock{[this] { return now * 1000; }};
  test::TempHome home;

  Json file() const { return Json::parse(test::read_text(stats_path())); }
};

TEST_F(PlayStats, NoFileAnswersZerosAndAnEmptyWeek) {
  shell::AppState state;
  shell::Result answer = std::unexpected("not answered");
  // The command goes through the dispatcher's table. Answering must not create the stats file, as
  // the last check shows.
  ASSERT_TRUE(shell::dispatch_command(shell::command_table(), {&state, nullptr}, "stats_get", Json::object(),
                                      [&](shell::Result r) { answer = std::move(r); }));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_text(*answer),
            R"({"total_seconds":0,"launches":0,"last":0,"last_mc":null,"versions":{},"week":[0,0,0,0,0,0,0]})");
  EXPECT_FALSE(std::filesystem::exists(stats_path()));
}

TEST_F(PlayStats, LaunchesAndPlayAddUpPerVersionAndPerDay) {
  record_launch("1.21.4");
  now += 100;
  record_play("1.21.4", 90);
  now += day;
  record_launch("1.20.1");
  now += 10;
  record_play("1.20.1", 30);

  // Play at 20000 days plus 3700 s and then one day later gives 90 s on day 20000 and 30 s on day
  // 20001. A version's last is the time of its latest record, here its play 100 s after the
  // launch.
  auto answer = stats_get();
  EXPECT_EQ(answer["total_seconds"], 120u);
  EXPECT_EQ(answer["launches"], 2u);
  EXPECT_EQ(answer["last"], now);
  EXPECT_EQ(answer["last_mc"], "1.20.1");
  EXPECT_EQ(to_text(answer["versions"]["1.21.4"]),
            R"({"seconds":90,"launches":1,"last":)" + std::to_string(20'000 * day + 3'700) + "}");
  // The week ends with today's slot: day 20001 holds 30 and the slot before it, day 20000, holds
  // 90.
  EXPECT_EQ(to_text(answer["week"]), "[0,0,0,0,0,90,30]");
  // The file names both maps, versions first, each entry in its field order.
  std::string text = test::read_text(stats_path());
  EXPECT_LT(text.find("\"versions\""), text.find("\"days\""));
  EXPECT_LT(text.find("\"seconds\""), text.find("\"launches\""));
  // Days are keyed by the day of the play record.
  EXPECT_EQ(file()["days"][std::to_string(20'001)], 30u);
}

TEST_F(PlayStats, AGameThatEndsAfterMidnightCountsWhollyForTheNewDay) {
  // The launch is 60 s before day 20001 begins and the play is recorded 60 s after. All 120 s go
  // to the record's day, with no split across midnight.
  now = 20'001 * day - 60;
  record_launch("1.21.4");
  now += 120;
  record_play("1.21.4", 120);
  EXPECT_EQ(file()["days"].size(), 1u);
  EXPECT_EQ(file()["days"]["20001"], 120u);
}

TEST_F(PlayStats, PlayPrunesOldAndMalformedDaysButALaunchAloneDoesNot) {
  // Here today is 20000. The play keeps days from today minus 60 upward, including later days up
  // to the 64-bit maximum and a key with a leading plus. Letters, a minus sign, empty text and
  // numbers beyond 64 bits are dropped, as is today minus 61.
  const std::uint64_t today = now / day;
  Json days = {
      {std::to_string(today - 61), 5}, {std::to_string(today - 60), 6}, {"abc", 7},
      {"-3", 8},  {"+" + std::to_string(today - 1), 9}, {"", 10},
      {"99999999999999999999999", 11}, {std::to_string(today + 3), 12},
      // Later days near the top of the 64-bit range are kept like any later day.
      {"18446744073709551615", 13}, {std::to_string(UINT64_MAX - 40), 14},
  };
  test::write_text(stats_path(), to_text(Json{{"versions", Json::object()}, {"days", days}}));

  // A launch rewrites the file but keeps every day key, even the malformed ones.
  record_launch("1.21.4");
  EXPECT_EQ(file()["days"].size(), days.size());

  record_play("1.21.4", 4);
  Json kept = file()["days"];
  Json expected = {{std::to_string(today - 60), 6},
                   {"+" + std::to_string(today - 1), 9},
                   {std::to_string(today + 3), 12},
                   {"18446744073709551615", 13},
                   {std::to_string(UINT64_MAX - 40), 14},
                   {std::to_string(today), 4}};
  EXPECT_EQ(kept, expected);
  // A plus-signed key is kept but never matched by the week's lookup.
  EXPECT_EQ(to_text(stats_get()["week"]), "[0,0,0,0,0,0,4]");
}

TEST_F(PlayStats, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextRecord) {
  const char* damaged[] = {
      R"({"versions":{"1.21.4":{"seconds":5,"launches":1}},"days":{}})",  // an entry without last
      R"({"versions":{},"versions":{},"days":{}})",                      // a key twice
      R"({"versions":[],"days":{}})",                                    // wrong type
      R"({"versions":{},"days":{"20000":-1}})",                          // negative number
      "not json",
  };
  // Reading never rewrites the file, so each damaged text survives until the next record replaces
  // it with a fresh file.
  for (const char* text : damaged) {
    test::write_text(stats_path(), text);
    EXPECT_TRUE(load_stats().versions.empty()) << text;
    EXPECT_EQ(stats_get()["launches"], 0u) << text;
    EXPECT_EQ(test::read_text(stats_path()), text) << "stats_get changed the file";
  }
  record_launch("1.21.4");
  EXPECT_EQ(file()["versions"]["1.21.4"]["launches"], 1u);
}

TEST_F(PlayStats, UnknownKeysAreIgnoredAndARepeatedDayKeepsTheLastValue) {
  // Unknown keys are skipped at both levels. A repeated day key takes its later value, while a
  // repeated top-level key in the damaged cases empties the whole load.
  test::write_text(stats_path(),
                   R"({"extra":1,"versions":{"a":{"seconds":1,"launches":2,"last":3,"x":true}},)"
                   R"("days":{"20000":5,"20000":7}})");
  auto stats = load_stats();
  EXPECT_EQ(stats.versions.at("a").launches, 2u);
  EXPECT_EQ(stats.days.at("20000"), 7u);
}

}  // namespace
}  // namespace kav
