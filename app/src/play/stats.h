#pragma once
// Play statistics per Minecraft version and seconds played per day, kept in "stats.json" in the
// launcher home. Every operation loads the file, changes it and saves it whole; nothing is held
// in memory, and nothing here reports a failure.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::play {

struct Entry {
  std::uint64_t seconds = 0;
  std::uint64_t launches = 0;
  std::uint64_t last = 0;  // Unix seconds of the last start or end
};

struct Stats {
  std::map<std::string, Entry> versions;
  std::map<std::string, std::uint64_t> days;  // day number (Unix days) as decimal text → seconds
};

std::filesystem::path stats_path();

// Empty statistics for a missing, unreadable or malformed file.
Stats load_stats();
// Writes the whole file through a temporary file; a failure is dropped.
void save_stats(const Stats& stats);

// A game of `mc` was found running.
void record_launch(std::string_view mc);
// A game of `mc` ended after `seconds` of play: they count for today, and days older than
// 60 days (and keys that are no day number) are pruned.
void record_play(std::string_view mc, std::uint64_t seconds);

// Command stats_get: totals, the last game and the last seven days, today last.
OrderedJson stats_get();

}  // namespace kav::play
