#include "play/watcher.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/instance.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "play/stats.h"

namespace kav::play {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t head_size = 96;
constexpr std::uint64_t read_limit = 4 * 1024 * 1024;
constexpr std::uint64_t start_window = 512 * 1024;
constexpr std::uint64_t fresh_log_millis = 10'000;
constexpr std::size_t kept_lines = 200;
constexpr std::size_t judged_lines = 40;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Decodes UTF-8, each maximal invalid subsequence becoming one U+FFFD.
std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80, hi = 0xBF;
      ++j, ++got;
    }
    out.push_back(got == need ? cp : 0xFFFD);
    i = j;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One log line as the UI gets it: valid UTF-8 without trailing white space ("\r" included).
std::string log_line(std::string_view raw) {
  std::u32string text = decode_lossy(raw);
  while (!text.empty() && core::is_white_space(text.back())) text.pop_back();
  return encode_utf8(text);
}

// At most `log_line_limit` bytes of `raw`, not ending inside a UTF-8 sequence.
std::string_view cut_line(std::string_view raw) {
  if (raw.size() <= log_line_limit) return raw;
  std::size_t cut = log_line_limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80; ++back) --cut;
  return raw.substr(0, cut);
}

void send_log_line(shell::EventSink& events, WatchedGame& game, std::string_view raw) {
  std::string line = log_line(cut_line(raw));
  if (line.empty()) return;
  if (game.lines.size() == kept_lines) game.lines.pop_front();
  game.lines.push_back(line);
  events.emit("game-log", OrderedJson{{"line", std::move(line)}});
}

std::string read_head(const platform::ReadableFile& file) {
  std::string head;
  if (file.read_at(0, head_size, head)) head.clear();
  return head;
}

std::optional<std::uint64_t> modified_millis(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// The instance folder whose name is `lowered` in another letter case, as it is spelled on disk.
std::string folder_spelling(const std::string& lowered) {
  // Listed, not probed: on a disk that ignores case every spelling of the name opens the folder.
  std::error_code ec;
  std::optional<std::string> spelled;
  fs::directory_iterator it(core::instances_dir(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = platform::path_text(it->path().filename());
    if (lower_ascii(name) != lowered || !it->is_directory(ec)) continue;
    if (name == lowered) return name;
    if (!spelled) spelled = std::move(name);
  }
  return spelled.value_or(lowered);
}

// The newest entry of `dir` that `accept` takes and that was written at or after `started`; of
// equal times the one listed later.
template <class Accept>
std::optional<fs::path> newest_since(const fs::path& dir, std::uint64_t started, Accept accept) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::uint64_t best_time = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!accept(platform::path_text(it->path().filename()))) continue;
    auto written = modified_millis(it->path());
    if (!written || *written < started) continue;
    if (!best || *written >= best_time) {
      best = it->path();
      best_time = *written;
    }
  }
  return best;
}

}  // namespace

fs::path latest_log_path(std::string_view mc) { return core::instance_dir(mc) / "logs" / "latest.log"; }

std::optional<std::string> version_in_command_line(std::string_view command_line, std::string_view instances) {
  if (instances.empty()) return std::nullopt;
  for (std::size_t at = command_line.find(instances); at != std::string_view::npos;
       at = command_line.find(instances, at + 1)) {
    std::size_t sep = at + instances.size();
    if (sep >= command_line.size() || (command_line[sep] != '/' && command_line[sep] != '\\')) continue;
    std::string_view rest = command_line.substr(sep + 1);
    std::string_view name = rest.substr(0, rest.find_first_of(" \"'/;\\"));
    if (install::check_version_id(name)) return std::string(name);
  }
  return std::nullopt;
}

std::optional<FoundGame> find_game_process() {
  const std::string instances = lower_ascii(platform::path_text(core::instances_dir()));
  for (const platform::ProcessEntry& process : platform::list_processes()) {
    if (!platform::is_java_program_name(process.name)) continue;
    auto command_line = platform::process_command_line(process.pid);
    if (!command_line) continue;
    auto mc = version_in_command_line(lower_ascii(*command_line), instances);
    if (!mc) continue;
    auto start_time = platform::process_start_time(process.pid);
    if (!start_time) continue;
    return FoundGame{process.pid, folder_spelling(*mc), *start_time};
  }
  return std::nullopt;
}

void tail_latest_log(shell::EventSink& events, WatchedGame& game, const fs::path& log, bool to_end) {
  // Opened anew each time, never blocking: a pipe in place of the log is simply not read.
  auto file = core::open_file(log);
  if (!file) return;
  const std::uint64_t size = file->size();
  std::string new_head = read_head(*file);

  std::size_t common = std::min(new_head.size(), game.head.size());
  if (new_head.compare(0, common, game.head, 0, common) != 0 || size < game.offset) {
    game.offset = 0;
    game.partial.clear();
    game.skipping = false;
    game.head = new_head;
  } else if (new_head.size() > game.head.size()) {
    game.head = new_head;
  }
  if (size == game.offset) return;
  std::uint64_t limit = read_limit;
  if (to_end && size - game.offset > read_limit) {
    // Start one byte early: the text up to the first newline there is the end of a line whose
    // start lies in the part passed over.
    game.offset = size - read_limit - 1;
    game.partial.clear();
    game.skipping = true;
    limit = read_limit + 1;
  }

  std::string chunk;
  if (file->read_at(game.offset, static_cast<std::size_t>(std::min(size - game.offset, limit)), chunk)) return;
  game.offset += chunk.size();
  game.partial += chunk;

  std::size_t start = 0;
  for (std::size_t stop = game.partial.find('\n'); stop != std::string::npos;
       stop = game.partial.find('\n', start)) {
    std::string_view raw = std::string_view(game.partial).substr(start, stop - start);
    start = stop + 1;
    if (std::exchange(game.skipping, false)) continue;
    send_log_line(events, game, raw);
  }
  game.partial.erase(0, start);
  if (game.skipping) {
    game.partial.clear();
  } else if (game.partial.size() > log_line_limit) {
    // A line this long waits for no newline: it goes out cut, and the rest of it is passed over.
    send_log_line(events, game, game.partial);
    game.partial.clear();
    game.skipping = true;
  }
}

bool is_hs_err_file(std::string_view file_name) {
  std::string name = lower_ascii(file_name);
  return name.size() >= 10 && name.starts_with("hs_err_pid") && name.ends_with(".log");
}

std::optional<fs::path> find_crash_report(const fs::path& instance, std::uint64_t started) {
  auto report = newest_since(instance / "crash-reports", started,
                             [](const std::string& name) { return lower_ascii(name).ends_with(".txt"); });
  if (report) return report;
  return newest_since(instance, started, [](const std::string& name) { return is_hs_err_file(name); });
}

bool GameWatcher::poll() {
  auto found = finder_ ? finder_() : find_game_process();
  if (!watched_) {
    if (found) game_start(*found);
  } else if (found) {
    // Another matching process keeps the game alive; the slot follows a live process, so a
    // stop never aims at an id that is gone.
    auto current = host_.state().running_game();
    if (current && (current->pid != found->pid || current->start_time != found->start_time))
      host_.state().set_running_game(shell::RunningGame{found->pid, current->mc, found->start_time});
    tail_latest_log(host_.events(), *watched_, latest_log_path(watched_->mc));
  } else {
    game_end();
  }
  return watched_.has_value();
}

void GameWatcher::game_start(const FoundGame& found) {
  shell::AppState& state = host_.state();
  state.set_running_game(shell::RunningGame{found.pid, found.mc, found.start_time});
  WatchedGame game;
  game.mc = found.mc;
  game.launched_here = state.launched.exchange(false);
  const fs::path log = latest_log_path(found.mc);
  game.started = platform::unix_millis();
  auto file = core::open_file(log);
  if (file) game.head = read_head(*file);
  const std::uint64_t size = file ? file->size() : 0;
  auto written = modified_millis(log);
  if (file && written) {
    // A log written in the last seconds belongs to this game: show its start. An older one is
    // a previous run's; only what comes from now on is read.
    bool fresh = *written > game.started || game.started - *written < fresh_log_millis;
    game.offset = fresh ? (size > start_window ? size - start_window : 0) : size;
  }
  record_launch(found.mc);
  host_.events().emit("game-start", OrderedJson{{"mc", found.mc}, {"pid", found.pid}});
  tail_latest_log(host_.events(), game, log);
  if (game.launched_here && host_.has_main_window()) {
    const std::string after = core::read_settings().after_launch;
    if (after == "close") host_.hide_main_window();
    if (after == "minimize") host_.minimize_main_window();
  }
  watched_ = std::move(game);
}

void GameWatcher::game_end() {
  WatchedGame game = std::move(*watched_);
  watched_.reset();
  tail_latest_log(host_.events(), game, latest_log_path(game.mc), true);
  shell::AppState& state = host_.state();
  state.set_running_game(std::nullopt);
  const bool user = state.stopped_by_user.exchange(false);

  const std::uint64_t now = platform::unix_millis();
  if (now >= game.started && now - game.started >= 1000) record_play(game.mc, (now - game.started) / 1000);

  auto report = find_crash_report(core::instance_dir(game.mc), game.started);
  const std::size_t from = game.lines.size() > judged_lines ? game.lines.size() - judged_lines : 0;
  bool stopping = false;
  OrderedJson last_lines = OrderedJson::array();
  for (std::size_t i = from; i < game.lines.size(); ++i) {
    stopping = stopping || game.lines[i].find("Stopping!") != std::string::npos;
    last_lines.push_back(game.lines[i]);
  }
  const bool crashed = !user && (report || !stopping);

  if (!crashed && game.launched_here && core::read_settings().after_launch == "close") {
    host_.exit(0);
    return;
  }
  host_.events().emit("game-exit", OrderedJson{{"mc", game.mc},
                                               {"crashed", crashed},
                                               {"crash_report", report ? OrderedJson(platform::path_text(*report)) : nullptr},
                                               {"last_lines", std::move(last_lines)}});
  if ((crashed || game.launched_here) && host_.has_main_window()) host_.restore_main_window();
}

std::deque<std::string> last_lines_of_file(const fs::path& file, std::size_t count) {
  constexpr std::uint64_t tail_bytes = 256 * 1024;
  std::deque<std::string> lines;
  auto in = core::open_file(file);
  if (!in || in->size() == 0) return lines;
  const std::uint64_t size = in->size();
  const std::uint64_t from = size > tail_bytes ? size - tail_bytes : 0;
  std::string text;
  if (in->read_at(from, static_cast<std::size_t>(size - from), text)) return lines;
  std::size_t start = 0;
  if (from > 0) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    std::string line = log_line(cut_line(std::string_view(text).substr(start, stop - start)));
    start = stop + 1;
    if (line.empty()) continue;
    if (lines.size() == count) lines.pop_front();
    lines.push_back(std::move(line));
  }
  return lines;
}

void report_unseen_end(shell::AppState& state, shell::EventSink& events, const std::string& mc, std::uint64_t claim,
                       std::uint64_t started) {
  if (!state.release_claim(claim)) return;
  state.launched.store(false);
  const bool user = state.stopped_by_user.exchange(false);
  OrderedJson last_lines = OrderedJson::array();
  for (std::string& line : last_lines_of_file(core::instance_dir(mc) / "logs" / "launcher-output.log", judged_lines))
    last_lines.push_back(std::move(line));
  auto report = find_crash_report(core::instance_dir(mc), started);
  events.emit("game-exit", OrderedJson{{"mc", mc},
                                       {"crashed", !user},
                                       {"crash_report", report ? OrderedJson(platform::path_text(*report)) : nullptr},
                                       {"last_lines", std::move(last_lines)}});
}

shell::Result kill_game(shell::AppState& state) {
  // The lock stays held while the tree is ended, so the watcher sees the end only afterwards
  // and always as a stop by the user. Ending never waits for the processes.
  state.with_running_game([&](const std::optional<shell::RunningGame>& game) {
    // A start whose process does not exist yet has nothing to end.
    if (!game || game->pid == 0) return;
    state.stopped_by_user.store(true);
    platform::kill_process_tree(game->pid, game->start_time);
  });
  return OrderedJson(nullptr);
}

}  // namespace kav::play
