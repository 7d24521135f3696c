#include "play/stats.h"

#include <charconv>
#include <optional>

#include "core/files.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "platform/clock.h"

namespace kav::core::strict {

template <>
struct Record<play::Entry> {
  static const Table<play::Entry>& table() {
    static const Table<play::Entry> t{"Entry",
                                      {
                                          required("seconds", &play::Entry::seconds),
                                          required("launches", &play::Entry::launches),
                                          required("last", &play::Entry::last),
                                      }};
    return t;
  }
};

template <>
struct Record<play::Stats> {
  static const Table<play::Stats>& table() {
    static const Table<play::Stats> t{"Stats",
                                      {
                                          optional("versions", &play::Stats::versions),
                                          optional("days", &play::Stats::days),
                                      }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::play {
namespace {

constexpr std::uint64_t seconds_per_day = 86'400;
constexpr std::uint64_t kept_days = 60;

std::uint64_t today() { return platform::unix_seconds() / seconds_per_day; }

// The day number of a stored key: unsigned decimal with an optional leading "+".
std::optional<std::uint64_t> day_number(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

OrderedJson entry_json(const Entry& e) {
  return OrderedJson{{"seconds", e.seconds}, {"launches", e.launches}, {"last", e.last}};
}

}  // namespace

std::filesystem::path stats_path() { return core::launcher_home() / "stats.json"; }

Stats load_stats() {
  auto bytes = core::read_file(stats_path(), core::record_limit);
  if (!bytes) return {};
  auto stats = core::strict::read_text<Stats>(*bytes);
  if (!stats) return {};
  return std::move(*stats);
}

void save_stats(const Stats& stats) {
  OrderedJson versions = OrderedJson::object();
  for (const auto& [mc, entry] : stats.versions) versions[mc] = entry_json(entry);
  OrderedJson days = OrderedJson::object();
  for (const auto& [day, seconds] : stats.days) days[day] = seconds;
  OrderedJson root{{"versions", std::move(versions)}, {"days", std::move(days)}};
  // A crash while writing must not lose every statistic: the file is replaced in one step.
  (void)core::write_file_replace(stats_path(), to_text(root, 2));
}

void record_launch(std::string_view mc) {
  // Figures only: past the lock's wait this one is not counted rather than another's lost.
  auto records = core::RecordsLock::take();
  if (!records) return;
  Stats stats = load_stats();
  Entry& entry = stats.versions[std::string(mc)];
  entry.launches += 1;
  entry.last = platform::unix_seconds();
  save_stats(stats);
}

void record_play(std::string_view mc, std::uint64_t seconds) {
  auto records = core::RecordsLock::take();
  if (!records) return;
  Stats stats = load_stats();
  const std::uint64_t now = platform::unix_seconds();
  Entry& entry = stats.versions[std::string(mc)];
  entry.seconds += seconds;
  entry.last = now;
  const std::uint64_t day = now / seconds_per_day;
  stats.days[std::to_string(day)] += seconds;
  std::erase_if(stats.days, [day](const auto& item) {
    auto number = day_number(item.first);
    // Compared by difference: a key near the top of the range would wrap round with an addition.
    return !number || (*number < day && day - *number > kept_days);
  });
  save_stats(stats);
}

OrderedJson stats_get() {
  const Stats stats = load_stats();
  const std::uint64_t day = today();
  OrderedJson week = OrderedJson::array();
  for (std::uint64_t back = 7; back-- > 0;) {
    std::uint64_t seconds = 0;
    if (day >= back) {
      auto found = stats.days.find(std::to_string(day - back));
      if (found != stats.days.end()) seconds = found->second;
    }
    week.push_back(seconds);
  }
  std::uint64_t total_seconds = 0, launches = 0, last = 0;
  OrderedJson last_mc = nullptr;
  OrderedJson versions = OrderedJson::object();
  for (const auto& [mc, entry] : stats.versions) {
    total_seconds += entry.seconds;
    launches += entry.launches;
    if (last_mc.is_null() || entry.last > last) {
      last = entry.last;
      last_mc = mc;
    }
    versions[mc] = entry_json(entry);
  }
  return OrderedJson{{"total_seconds", total_seconds}, {"launches", launches}, {"last", last},
                     {"last_mc", std::move(last_mc)},  {"versions", std::move(versions)}, {"week", std::move(week)}};
}

}  // namespace kav::play
