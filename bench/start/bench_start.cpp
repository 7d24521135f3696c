// Start benchmark: the real kavelnor-launcher on a private Xvfb display, started afresh each
// run with an empty private home, side by side with the web engine alone (a bare web view showing
// one line, bench_blank_page). Each run starts the bare view and the launcher twice, its page's
// clock set to a day in December (seasonal look on) and to one in July (off), in an order that
// turns from run to run, so a load on the machine falls on all of them alike. Measures the time
// from exec to the page's first paint and to its get_state answered, and the memory after
// start: the launcher process split into what it holds itself and what the web engine holds in it,
// and the web engine's own processes. Prints the launcher's figures as ratios of the bare view's.
// The GL driver's shader cache starts empty at every run unless --warm-shaders keeps it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kav::bench;

namespace {

// Runs at the end of the page load (the program's test hook). The first paint comes from the
// page's paint timing (else the next drawn frame); get_state answered is the page's own mark of
// it. The probe calls nothing itself: the window shows the page once the page has run the reply
// to its get_state, and a call of the probe's own would show it sooner. Times are read from the
// page's monotonic clock, as the test date moves the page's Date.
constexpr auto probe = R"JS(
const wall = () => performance.timeOrigin + performance.now();
const loaded = wall();
const paint = await new Promise((resolve) => {
  const found = () => performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
  if (found()) return resolve(found().startTime);
  try {
    new PerformanceObserver(() => { if (found()) resolve(found().startTime); }).observe({ type: 'paint', buffered: true });
  } catch (e) {}
  setTimeout(() => resolve(null), 30000);
});
const frame = await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(wall()))));
const season = document.documentElement.classList.contains('xmas');
// The page's start-up steps (marks named "start:…"), from navigation start; the last come after
// the first frame, so they are read a second later.
await new Promise((resolve) => setTimeout(resolve, 1000));
const marks = Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('start:'))
  .map((m) => [m.name.slice(6), m.startTime]));
const state = marks.state === undefined ? null : performance.timeOrigin + marks.state;
return JSON.stringify({ origin: performance.timeOrigin, paint, frame, loaded, state, season, marks });
)JS";

// Resident memory of one process in MB, split by what the pages belong to.
struct Memory {
  double launcher = 0;    // the program's own image: code, embedded UI files, tables
  double engine_libs = 0;  // WebKitGTK, JavaScriptCore and their own libraries' images
  double other_libs = 0;   // GTK, GLib, curl, OpenSSL, libc and the rest
  double anonymous = 0;    // heap, stacks and other private memory
  double total() const { return launcher + engine_libs + other_libs + anonymous; }
};

Memory memory_of(pid_t pid, const fs::path& program) {
  Memory m;
  std::istringstream smaps(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line, mapping;
  const std::string program_name = program.filename().string();
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, mapping);
      continue;
    }
    if (!line.starts_with("Rss:")) continue;
    const double mb = std::stod(line.substr(4)) / 1024.0;
    if (mapping.ends_with(program_name))
      m.launcher += mb;
    else if (mapping.find("libwebkit2gtk") != std::string::npos || mapping.find("libjavascriptcore") != std::string::npos)
      m.engine_libs += mb;
    else if (mapping.starts_with("/"))
      m.other_libs += mb;
    else
      m.anonymous += mb;
  }
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}


// One program as started in the runs, with what each start measured.
struct Side {
  std::string label;
  fs::path program;
  std::string date;            // the page's day (KAVELNOR_TEST_DATE), empty for the bare view
  std::optional<bool> season;  // the seasonal look the page must show on that day
  std::vector<double> paint, loaded, state, engine_processes;
  // From exec: the page's navigation start, and the second frame the page asked for once its
  // first paint was known (by then the engine has drawn the first one).
  std::vector<double> navigation, frame;
  std::vector<Memory> own;
  std::map<std::string, std::vector<double>> marks;  // start-up step, ms from navigation
  std::vector<double> first_paint;                                 // ms from navigation
  bool paint_timing = true;
  int wrong_season = 0;
};

// One start of the side's program; its figures go to the side.
void start_once(Side& side, const fs::path& work, const std::string& display, int run, bool warm_shaders) {
  const fs::path home = work / ("home-" + std::to_string(run));
  fs::remove_all(home);
  std::vector<std::string> env = private_home_env(home, display, work / "probe.js");
  if (!side.date.empty()) env.push_back("KAVELNOR_TEST_DATE=" + side.date);
  // The GL driver's compiled shaders live in the machine's cache, not in the program's data: kept
  // from run to run they stand for every start after the first on a machine.
  if (warm_shaders) env.push_back("MESA_SHADER_CACHE_DIR=" + (work / "shader-cache").string());
  const double started = now_ms();
  Child child = spawn({side.program.string()}, env);
  auto line = line_starting(child, "KAVELNOR_TEST_RESULT ", 60s);
  if (!line) {
    std::fprintf(stderr, "run %d, %s: the page did not report\n", run + 1, side.label.c_str());
    stop(child);
    return;
  }
  const auto result = nlohmann::json::parse(nlohmann::json::parse(*line).get<std::string>());
  if (std::getenv("KAV_BENCH_VERBOSE"))
    std::fprintf(stderr, "run %d, %s: started %.0f %s\n", run + 1, side.label.c_str(), started, result.dump().c_str());
  if (side.season && result["season"].get<bool>() != *side.season) ++side.wrong_season;
  const double origin = result["origin"].get<double>();
  if (result["paint"].is_null()) side.paint_timing = false;
  const double painted = result["paint"].is_null() ? result["frame"].get<double>() : origin + result["paint"].get<double>();
  side.paint.push_back(painted - started);
  side.navigation.push_back(origin - started);
  side.frame.push_back(result["frame"].get<double>() - started);
  side.first_paint.push_back(painted - origin);
  if (result.contains("marks"))
    for (const auto& [name, at] : result["marks"].items()) side.marks[name].push_back(at.get<double>());
  side.loaded.push_back(result["loaded"].get<double>() - started);
  if (!result["state"].is_null()) side.state.push_back(result["state"].get<double>() - started);
  // Let the start settle (the page's work after its first frame included) before looking at memory:
  // 1.5 s after the two frames, of which the probe waited 1 s for the marks.
  std::this_thread::sleep_for(500ms);
  side.own.push_back(memory_of(child.pid, side.program));
  side.engine_processes.push_back(descendants_rss_mb(child.pid));
  stop(child);
  fs::remove_all(home);
}

void print_side(const Side& side) {
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  auto mem = [&](auto field) {
    std::vector<double> v;
    for (const Memory& m : side.own) v.push_back(field(m));
    return median(v);
  };
  std::printf("\nStart of %s under Xvfb, %zu runs, each with an empty home:\n", side.label.c_str(), side.paint.size());
  std::printf("  exec to first paint%s   median %6.3f s   worst %6.3f s\n", side.paint_timing ? "        " : " (frames)",
              median(side.paint) / 1000, worst(side.paint) / 1000);
  std::printf("  exec to page loaded          median %6.3f s   worst %6.3f s\n", median(side.loaded) / 1000,
              worst(side.loaded) / 1000);
  std::printf("  exec to navigation start     median %6.3f s   worst %6.3f s\n", median(side.navigation) / 1000,
              worst(side.navigation) / 1000);
  std::printf("  exec to two frames drawn     median %6.3f s   worst %6.3f s   (after the first paint)\n",
              median(side.frame) / 1000, worst(side.frame) / 1000);
  if (!side.state.empty())
    std::printf("  exec to get_state answered   median %6.3f s   worst %6.3f s\n", median(side.state) / 1000,
                worst(side.state) / 1000);
  if (!side.marks.empty()) {
    // In the order the steps come; the first paint among them.
    std::vector<std::pair<double, std::string>> steps;
    for (const auto& [name, at] : side.marks) steps.push_back({median(at), name});
    steps.push_back({median(side.first_paint), "(first paint)"});
    std::sort(steps.begin(), steps.end());
    std::printf("  start-up steps, ms from navigation (median):");
    for (const auto& [at, name] : steps) std::printf(" %s %.0f", name.c_str(), at);
    std::printf("\n");
  }
  std::printf("Memory after start (median, resident MB):\n");
  std::printf("  launcher process              %6.1f\n", mem([](const Memory& m) { return m.total(); }));
  std::printf("    the program's own image     %6.1f   (code, embedded UI files, tables)\n",
              mem([](const Memory& m) { return m.launcher; }));
  std::printf("    private memory              %6.1f   (heap and stacks of the launcher and the engine's UI side)\n",
              mem([](const Memory& m) { return m.anonymous; }));
  std::printf("    web engine libraries        %6.1f\n", mem([](const Memory& m) { return m.engine_libs; }));
  std::printf("    other libraries             %6.1f\n", mem([](const Memory& m) { return m.other_libs; }));
  std::printf("  web engine processes          %6.1f\n", median(side.engine_processes));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path program = here.parent_path() / "kavelnor-launcher";
  fs::path blank = here / "bench_blank_page";
  int runs = 10;
  bool warm_shaders = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--warm-shaders") {
      warm_shaders = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--runs")
      runs = std::stoi(argv[++i]);
    else if (flag == "--program")
      program = argv[++i];
    else if (flag == "--blank")
      blank = argv[++i];
  }
  // Checked before the display starts: a side that cannot start would end the benchmark and leave
  // the display running (with anything it inherited, such as the lock a timing run holds).
  for (const fs::path& p : {program, blank}) {
    if (access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "cannot start %s\n", p.c_str());
      return 2;
    }
  }
  char pattern[] = "/tmp/kav-bench-start-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  std::ofstream(work / "probe.js") << probe;

  Child xvfb;
  const std::optional<std::string> started_display = start_xvfb(xvfb);
  if (!started_display) return 2;
  const std::string display = *started_display;

  // Mid-month days, so no greeting edge case decides the look.
  auto side = [](std::string label, fs::path path, std::string date, std::optional<bool> season) {
    Side s;
    s.label = std::move(label);
    s.program = std::move(path);
    s.date = std::move(date);
    s.season = season;
    return s;
  };
  Side sides[] = {
      side("the web engine alone (a one-line page, no launcher)", blank, "", std::nullopt),
      side("the real program, its page on 15 December (seasonal look)", program, "2026-12-15", true),
      side("the real program, its page on 15 July", program, "2026-07-15", false),
  };
  constexpr int count = sizeof sides / sizeof sides[0];
  // One start of each, not counted, fills the shader cache.
  if (warm_shaders)
    for (const Side& side : sides) {
      Side scratch = side;
      start_once(scratch, work, display, runs, true);
    }
  for (int run = 0; run < runs; ++run)
    for (int k = 0; k < count; ++k) start_once(sides[(run + k) % count], work, display, run, warm_shaders);
  stop(xvfb);
  fs::remove_all(work);
  for (const Side& side : sides)
    if (side.paint.empty()) return 1;

  std::printf("The GL driver's shader cache: %s\n",
              warm_shaders ? "kept between runs (--warm-shaders), as at any start after the first"
                           : "empty at every run, as at a machine's first start (--warm-shaders keeps it)");
  for (const Side& side : sides) print_side(side);
  const Side& floor = sides[0];
  bool met = true;
  // A goal of 0: the figure is shown for what it explains, not judged.
  auto ratio_line = [&](const char* what, auto figure, double goal) {
    std::printf("  %-36s", what);
    for (int k = 1; k < count; ++k) {
      const double r = median(figure(sides[k])) / median(figure(floor));
      if (goal > 0) met = met && r <= goal;
      std::printf("  %5.2f×", r);
    }
    if (goal > 0) std::printf("   goal <= %.2f×", goal);
    std::printf("\n");
  };
  std::printf("\nThe launcher against the bare web view (ratio of medians):     December    July\n");
  ratio_line("exec to first paint", [](const Side& s) { return s.paint; }, 1.25);
  ratio_line("web engine processes' memory", [](const Side& s) { return s.engine_processes; }, 1.5);
  ratio_line("exec to two frames drawn", [](const Side& s) { return s.frame; }, 0);
  std::printf("Goals: %s\n", met ? "met" : "MISSED");
  for (int k = 1; k < count; ++k) {
    if (sides[k].wrong_season) {
      std::fprintf(stderr, "%s: the seasonal look was not as its date asks in %d runs (the date hook did not take)\n",
                   sides[k].label.c_str(), sides[k].wrong_season);
      return 1;
    }
  }
  return 0;
}
