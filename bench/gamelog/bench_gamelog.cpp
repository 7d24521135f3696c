// Game log benchmark: the real kavelnor-launcher on a private Xvfb display with a private home,
// its console open, while a stand-in game of one of its instances writes log lines at a steady
// rate (2 MB/s by default) for minutes. Samples the launcher's resident memory and that of the web
// engine's processes, and sends a real click through the X server every second, timing how long
// the page takes to run the click's handler and to draw the next frame.
//
// The stand-in game is this program started again through a link named "java" (so the launcher's
// watcher takes it for the game): `java --game <instance>/launch.args <seconds> <bytes per second>`.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kav::bench;

namespace {

// Runs in the page at load (the program's test hook), after a line that sets `openConsole`, and
// answers when the game has ended: every
// trusted click with the time its handler ran and the time of the next frame, and what the
// console received.
// The frames the engine draws are counted by a requestAnimationFrame loop of the probe's own:
// the intervals between them, apart at rest and during the game. The loop asks for a frame all
// the time, which a page at rest does not (KAV_BENCH_NO_FRAME_COUNT=1 leaves it out).
constexpr auto frame_probe = R"JS(
const clicks = [], presses = [];
// A press is recorded apart: the engine fires no click when the element pressed is gone by the
// release (the console's rows come and go under a log flood), which is not a lost input.
document.addEventListener('pointerdown', (e) => {
  if (e.isTrusted) presses.push({ handled: Date.now(), x: e.screenX });
}, true);
document.addEventListener('click', (e) => {
  if (!e.isTrusted) return;
  const handled = Date.now();
  // The event's own time: when the engine took the click from the window (on the same clock).
  const stamped = performance.timeOrigin + e.timeStamp;
  const x = e.screenX;
  requestAnimationFrame(() => clicks.push({ handled, stamped, painted: Date.now(), x }));
}, true);
const frames = { rest: [], game: [] };
let phase = 'rest', lastFrame = 0;
const countFrames = (now) => {
  if (lastFrame && phase) frames[phase].push(Math.round(now - lastFrame));
  lastFrame = now;
  requestAnimationFrame(countFrames);
};
if (countingFrames) requestAnimationFrame(countFrames);
closeOfflineNotice();
const dialogs = () => document.querySelectorAll('#modals .backdrop').length;
)JS";

constexpr auto probe = R"JS(
let lines = 0, skipped = 0, started = 0;
window.native.listen('game-log', (p) => { if (p && p.skipped) skipped += p.skipped; else lines++; });
window.native.listen('game-start', () => { started = Date.now(); phase = 'game'; });
const ended = new Promise((resolve) => window.native.listen('game-exit', () => { phase = null; resolve(Date.now()); }));
// The console open is the costly case: the lines that arrive are drawn (--console closed leaves
// it as the launcher starts, and the lines are only kept). The page binds its controls once its
// texts are in.
for (let i = 0; i < 300 && !document.documentElement.classList.contains('i18n'); i++)
  await new Promise((r) => setTimeout(r, 100));
await new Promise((r) => setTimeout(r, 1000));
if (openConsole && document.getElementById('console').hidden) document.getElementById('consoleBtn').click();
const open = !document.getElementById('console').hidden;
frames.rest.length = 0;  // at rest: from here, the console open, to the game's start
const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 30 * 60 * 1000))]);
await new Promise((r) => setTimeout(r, 1500));
return JSON.stringify({ clicks, presses, frames, dialogs: dialogs(), lines, skipped, started, end, open, kept: typeof S !== 'undefined' ? S.logs.length : -1,
  rows: document.querySelectorAll('#consoleBody > div').length });
)JS";

// The stand-in game: log lines shaped like the game's, `rate` bytes a second in 10 ms steps, then
// a clean stop.
int game_mode(const fs::path& args_file, double seconds, double rate) {
  const fs::path instance = args_file.parent_path();
  fs::create_directories(instance / "logs");
  std::ofstream log(instance / "logs" / "latest.log", std::ios::binary | std::ios::trunc);
  const auto start = std::chrono::steady_clock::now();
  double written = 0;
  std::uint64_t n = 0;
  std::string chunk;
  while (true) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= seconds) break;
    chunk.clear();
    while (written < rate * elapsed) {
      char line[200];
      const int len = std::snprintf(line, sizeof line,
                                    "[12:%02d:%02d] [Render thread/%s]: Chunk %llu of region r.%llu.%llu rebuilt in %llu us\n",
                                    static_cast<int>(elapsed / 60) % 60, static_cast<int>(elapsed) % 60,
                                    n % 97 == 0 ? "WARN" : "INFO", static_cast<unsigned long long>(n),
                                    static_cast<unsigned long long>(n % 31), static_cast<unsigned long long>(n % 17),
                                    static_cast<unsigned long long>(100 + n % 900));
      chunk.append(line, static_cast<std::size_t>(len));
      written += len;
      ++n;
    }
    log << chunk;
    log.flush();
    std::this_thread::sleep_for(10ms);
  }
  log << "[12:59:59] [Render thread/INFO]: Stopping!\n";
  log.flush();
  std::this_thread::sleep_for(500ms);
  return 0;
}

struct Sample {
  double t = 0;  // seconds since the game started
  double launcher = 0, web = 0;
};

// The n-th click goes to one of 32 places 3 px apart in a row, so that the page's record of a
// click names it (mod 32) by where it landed: pairing records with clicks in order put every click
// after a lost one a second late.
constexpr int click_places = 32;
int click_x(std::size_t n) { return 760 + 3 * static_cast<int>(n % click_places); }

// The click a page's record stands for: of those sent to its place from `first` on, the last one
// sent before its handler ran. None for a record of a click sent elsewhere (before `first`).
std::optional<std::size_t> sent_click(const std::vector<double>& sent, std::size_t first, const nlohmann::json& record) {
  const int offset = record["x"].get<int>() - click_x(0);
  if (offset < 0 || offset % 3 != 0 || offset / 3 >= click_places) return std::nullopt;
  const double handled = record["handled"].get<double>();
  std::optional<std::size_t> found;
  for (std::size_t i = first; i < sent.size() && sent[i] <= handled; ++i)
    if (i % click_places == static_cast<std::size_t>(offset / 3)) found = i;
  return found;
}

// For each of the page's records of a click sent from `first` on, how long after the click its
// stamp `field` came ("handled", "painted", "stamped").
std::vector<double> delays(const std::vector<double>& sent, std::size_t first, const nlohmann::json& records,
                           const char* field) {
  std::vector<double> out;
  for (const auto& r : records)
    if (const auto i = sent_click(sent, first, r)) out.push_back(r[field].get<double>() - sent[*i]);
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// One line on the intervals between the frames the engine drew.
void print_frames(const char* name, const nlohmann::json& intervals) {
  std::vector<double> v;
  double sum = 0;
  for (const auto& ms : intervals) {
    v.push_back(ms.get<double>());
    sum += v.back();
  }
  std::printf("  frames %-10s %6zu, %5.1f a second; between two: median %.0f ms, p95 %.0f ms, worst %.0f ms\n", name,
              v.size(), v.empty() ? 0.0 : 1000 * v.size() / sum, percentile(v, 0.5), percentile(v, 0.95),
              percentile(v, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--game") return game_mode(argv[2], std::stod(argv[3]), std::stod(argv[4]));

  fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kavelnor-launcher";
  double minutes = 5, rate = 2'000'000;
  bool console_open = true;
  std::string settings;  // the launcher's settings.json, e.g. {"xmas":"off","effects":false}
  double frames_only = 0;  // seconds: no game, only the frames and clicks of the page as it starts
  std::string prelude;     // script run in the page before the probe, to switch a part off for a trial
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--program") program = argv[++i];
    else if (flag == "--minutes") minutes = std::stod(argv[++i]);
    else if (flag == "--rate") rate = std::stod(argv[++i]);
    else if (flag == "--console") console_open = std::string(argv[++i]) != "closed";
    else if (flag == "--settings") settings = argv[++i];
    else if (flag == "--frames-only") frames_only = std::stod(argv[++i]);
    else if (flag == "--prelude") prelude = argv[++i];
  }
  char pattern[] = "/tmp/kav-bench-gamelog-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  // Without a game the probe needs nothing of the launcher's page, so it also measures the bare
  // web view (bench/start's blank page) for the floor of this display.
  const char* counting = std::getenv("KAV_BENCH_NO_FRAME_COUNT") ? "false" : "true";
  if (frames_only > 0)
    std::ofstream(work / "probe.js") << prelude << ";\nconst countingFrames = " << counting << ";\n" << close_offline_notice << frame_probe << "await new Promise((r) => setTimeout(r, "
                                     << static_cast<long>(frames_only * 1000)
                                     << "));\nreturn JSON.stringify({ clicks, presses, frames, dialogs: dialogs() });\n";
  else
    std::ofstream(work / "probe.js") << prelude << ";\nconst countingFrames = " << counting
                                     << ";\nconst openConsole = " << (console_open ? "true" : "false") << ";\n"
                                     << close_offline_notice << frame_probe << probe;
  const fs::path home = work / "home";  // its folders are made with the environment below
  const std::string mc = "1.21.4";
  const fs::path instance = home / "appdata" / ".kavelnor" / "instances" / mc;
  fs::create_directories(instance / "logs");
  if (!settings.empty()) std::ofstream(instance.parent_path().parent_path() / "settings.json") << settings;
  fs::create_directories(work / "bin");
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), work / "bin" / "java");

  Child xvfb;
  const std::optional<std::string> started_display = start_xvfb(xvfb);
  if (!started_display) return 2;
  const std::string display = *started_display;

  // Without a GPU the launcher has the engine paint on the CPU; KAV_BENCH_ENGINE_GL=1 makes it paint
  // through GL all the same (under Xvfb, Mesa's software GL).
  std::vector<std::string> env = private_home_env(home, display, work / "probe.js");
  if (std::getenv("KAV_BENCH_ENGINE_GL")) env.push_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING=0");
  Child launcher = spawn({program.string()}, env, std::getenv("KAV_BENCH_VERBOSE") == nullptr);
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  std::vector<double> sent;  // wall times of the clicks
  const bool clicking = std::getenv("KAV_BENCH_NO_CLICKS") == nullptr;
  auto click = [&] {
    if (!clicking) return;
    // On the console's head: a click there changes nothing, and the head stays while the rows
    // under it come and go (KAV_BENCH_CLICK_Y moves it up or down; 700 is on the rows).
    // Its place across tells the page's record which click it was (see click_x).
    const char* at_y = std::getenv("KAV_BENCH_CLICK_Y");
    XTestFakeMotionEvent(x, 0, click_x(sent.size()), at_y ? std::atoi(at_y) : 452, 0);
    sent.push_back(now_ms());
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
  };

  // At rest: the page loaded, the console open, nothing running.
  std::this_thread::sleep_for(12s);
  std::vector<double> rest_launcher, rest_web;
  for (int i = 0; i < 5; ++i) {
    click();
    rest_launcher.push_back(rss_mb(launcher.pid));
    rest_web.push_back(descendants_rss_mb(launcher.pid));
    std::this_thread::sleep_for(1s);
  }
  const std::size_t rest_clicks = sent.size();
  // Ends the run (display, launcher, work folder) and reads the page's report, if it gave one.
  auto finish = [&](const std::optional<std::string>& line) -> std::optional<nlohmann::json> {
    XCloseDisplay(x);
    stop(launcher);
    stop(xvfb);
    fs::remove_all(work);
    if (!line) {
      std::fprintf(stderr, "the page did not report\n");
      return std::nullopt;
    }
    return nlohmann::json::parse(nlohmann::json::parse(*line).get<std::string>());
  };
  if (frames_only > 0) {
    std::optional<std::string> result_line;
    for (int i = 0; i < frames_only + 120 && !result_line; ++i) {
      click();
      result_line = line_starting(launcher, "KAVELNOR_TEST_RESULT ", 1s);
    }
    const auto report = finish(result_line);
    if (!report) return 1;
    const auto& result = *report;
    const auto handled = delays(sent, 0, result["clicks"], "handled");
    const auto painted = delays(sent, 0, result["clicks"], "painted");
    std::printf("\n%s for %.0f s from its load, under Xvfb, no game:\n", program.filename().c_str(), frames_only);
    if (result["dialogs"].get<int>()) std::printf("  A DIALOG WAS OPEN at the end\n");
    print_frames("", result["frames"]["rest"]);
    std::printf("  clicks %zu of %zu seen; handler ran after median %.0f ms, p95 %.0f ms, worst %.0f ms\n",
                handled.size(), sent.size(), percentile(handled, 0.5), percentile(handled, 0.95),
                percentile(handled, 1));
    std::printf("  next frame drawn after median %.0f ms, p95 %.0f ms, worst %.0f ms\n", percentile(painted, 0.5),
                percentile(painted, 0.95), percentile(painted, 1));
    const auto pressed = delays(sent, 0, result["presses"], "handled");
    std::printf("  presses %zu of %zu seen; handler ran after median %.0f ms, p95 %.0f ms\n", pressed.size(), sent.size(),
                percentile(pressed, 0.5), percentile(pressed, 0.95));
    return 0;
  }
  const double rest_l = percentile(rest_launcher, 0.5), rest_w = percentile(rest_web, 0.5);
  std::printf("At rest: launcher %.1f MB, web engine processes %.1f MB\n", rest_l, rest_w);
  std::fflush(stdout);

  const double seconds = minutes * 60;
  const double game_started = now_ms();
  Child game = spawn({(work / "bin" / "java").string(), "--game", (instance / "launch.args").string(),
                      std::to_string(seconds), std::to_string(rate)},
                     {});
  std::vector<Sample> samples;
  double web_gone = -1;  // when the web engine's processes fell to a fraction of their rest figure
  std::printf("%8s %14s %14s\n", "t (s)", "launcher MB", "web MB");
  double last_print = -30;
  while (true) {
    int status = 0;
    if (waitpid(game.pid, &status, WNOHANG) == game.pid) {
      game.pid = -1;
      break;
    }
    click();
    const double t = (now_ms() - game_started) / 1000;
    samples.push_back({t, rss_mb(launcher.pid), descendants_rss_mb(launcher.pid)});
    // The web process gone (it crashed): what is left is the engine's network process.
    if (web_gone < 0 && samples.back().web < rest_w / 3) {
      web_gone = t;
      std::printf("the web process ended at %.0f s\n", t);
      std::fflush(stdout);
    }
    if (t - last_print >= 30) {
      std::printf("%8.0f %14.1f %14.1f\n", t, samples.back().launcher, samples.back().web);
      std::fflush(stdout);
      last_print = t;
    }
    std::this_thread::sleep_for(1s);
  }
  auto result_line = line_starting(launcher, "KAVELNOR_TEST_RESULT ", 120s);
  const double after_launcher = rss_mb(launcher.pid), after_web = descendants_rss_mb(launcher.pid);
  const auto report = finish(result_line);
  if (!report) return 1;
  const auto& result = *report;
  const auto handled = delays(sent, rest_clicks, result["clicks"], "handled");
  const auto painted = delays(sent, rest_clicks, result["clicks"], "painted");
  const auto stamped = delays(sent, rest_clicks, result["clicks"], "stamped");
  double max_launcher = 0, max_web = 0;
  for (const Sample& s : samples) {
    max_launcher = std::max(max_launcher, s.launcher);
    max_web = std::max(max_web, s.web);
  }
  const double lines = result["lines"].get<double>(), skipped = result["skipped"].get<double>();
  std::printf("\nGame log at %.1f MB/s for %.1f min, console %s, under Xvfb:\n", rate / 1e6, minutes,
              result["open"].get<bool>() ? "open" : "NOT OPEN");
  if (result["dialogs"].get<int>()) std::printf("  A DIALOG WAS OPEN at the end\n");
  std::printf("  lines drawn %.0f, skipped %.0f (%.1f %%); console keeps %d lines, %d rows\n", lines, skipped,
              100 * skipped / std::max(1.0, lines + skipped), result["kept"].get<int>(), result["rows"].get<int>());
  std::printf("  launcher RSS      rest %6.1f MB   peak %6.1f MB   after the game %6.1f MB\n", rest_l, max_launcher,
              after_launcher);
  std::printf("  web processes     rest %6.1f MB   peak %6.1f MB   (+%.1f MB)   after the game %6.1f MB\n", rest_w,
              max_web, max_web - rest_w, after_web);
  std::printf("  clicks %zu of %zu seen; handler ran after median %.0f ms, p95 %.0f ms, worst %.0f ms\n", handled.size(),
              sent.size() - rest_clicks, percentile(handled, 0.5), percentile(handled, 0.95), percentile(handled, 1));
  std::printf("  of that, until the engine took it from the window: median %.0f ms, p95 %.0f ms, worst %.0f ms\n",
              percentile(stamped, 0.5), percentile(stamped, 0.95), percentile(stamped, 1));
  const auto pressed = delays(sent, rest_clicks, result["presses"], "handled");
  std::printf("  presses %zu of %zu seen; handler ran after median %.0f ms, p95 %.0f ms\n", pressed.size(),
              sent.size() - rest_clicks, percentile(pressed, 0.5), percentile(pressed, 0.95));
  std::printf("  next frame drawn after median %.0f ms, p95 %.0f ms, worst %.0f ms\n", percentile(painted, 0.5),
              percentile(painted, 0.95), percentile(painted, 1));
  print_frames("at rest", result["frames"]["rest"]);
  print_frames("in game", result["frames"]["game"]);
  const bool met = max_launcher <= 250 && max_web - rest_w <= 150 && !handled.empty() && percentile(handled, 1) <= 100 &&
                   handled.size() + 2 >= sent.size() - rest_clicks;
  std::printf("\nGoals: launcher RSS <= 250 MB, web processes <= 150 MB over rest, every click answered (its\n"
              "handler run) within 100 ms: %s\n",
              met ? "met" : "MISSED");
  return 0;
}
