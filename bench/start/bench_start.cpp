// Start benchmark: the real kavelnor-launcher on a private Xvfb display, started afresh each
// run with an empty private home. Measures the time from exec to the page's first paint and to
// the first get_state answered, and the memory after start: the launcher process split into
// what it holds itself and what the web engine holds in it, and the web engine's own processes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
// page's paint timing (else the next drawn frame); get_state is asked at once, so its answer is
// the first one a caller that starts at load can have.
constexpr auto probe = R"JS(
const loaded = Date.now();
const state = window.native ? window.native.invoke('get_state', {}).then(() => Date.now()) : Promise.resolve(null);
const paint = await new Promise((resolve) => {
  const found = () => performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
  if (found()) return resolve(found().startTime);
  try {
    new PerformanceObserver(() => { if (found()) resolve(found().startTime); }).observe({ type: 'paint', buffered: true });
  } catch (e) {}
  setTimeout(() => resolve(null), 3000);
});
const frame = await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(Date.now()))));
return JSON.stringify({ origin: performance.timeOrigin, paint, frame, loaded, state: await state });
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

}  // namespace

int main(int argc, char** argv) {
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kavelnor-launcher";
  int runs = 10;
  std::string label = "the real program";
  bool engine_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--engine-only") {
      engine_only = true;
      label = "the web engine alone (a one-line page, no launcher)";
    } else if (i + 1 < argc && flag == "--runs") {
      runs = std::stoi(argv[++i]);
    } else if (i + 1 < argc && flag == "--program") {
      program = argv[++i];
    }
  }
  char pattern[] = "/tmp/kav-bench-start-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  std::ofstream(work / "probe.js") << probe;

  int display_fds[2];
  if (pipe(display_fds) != 0) return 2;
  Child xvfb = spawn({"Xvfb", "-displayfd", std::to_string(display_fds[1]), "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {});
  close(display_fds[1]);
  Child reader;
  reader.out = display_fds[0];
  auto number = line_starting(reader, "", 15s);
  if (!number) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  close(display_fds[0]);
  const std::string display = ":" + *number;

  std::vector<double> paint, loaded, state;
  std::vector<Memory> own;
  std::vector<double> engine_processes;
  bool paint_timing = true;
  for (int run = 0; run < runs; ++run) {
    const fs::path home = work / ("home-" + std::to_string(run));
    for (const char* d : {"appdata", "home", "xdg-data", "xdg-config", "xdg-cache", "runtime"})
      fs::create_directories(home / d);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    const double started = now_ms();
    Child launcher = spawn({program.string()},
                           {"DISPLAY=" + display, "KAVELNOR_TEST_SCRIPT=" + (work / "probe.js").string(), "NO_AT_BRIDGE=1",
                            "GDK_BACKEND=x11", "APPDATA=" + (home / "appdata").string(),
                            "USERPROFILE=" + (home / "home").string(), "HOME=" + (home / "home").string(),
                            "XDG_DATA_HOME=" + (home / "xdg-data").string(),
                            "XDG_CONFIG_HOME=" + (home / "xdg-config").string(),
                            "XDG_CACHE_HOME=" + (home / "xdg-cache").string(),
                            "XDG_RUNTIME_DIR=" + (home / "runtime").string()});
    auto line = line_starting(launcher, "KAVELNOR_TEST_RESULT ", 60s);
    if (!line) {
      std::fprintf(stderr, "run %d: the page did not report\n", run + 1);
      stop(launcher);
      continue;
    }
    const auto result = nlohmann::json::parse(nlohmann::json::parse(*line).get<std::string>());
    if (std::getenv("KAV_BENCH_VERBOSE")) std::fprintf(stderr, "run %d: started %.0f %s\n", run + 1, started, result.dump().c_str());
    const double origin = result["origin"].get<double>();
    if (result["paint"].is_null()) paint_timing = false;
    const double painted = result["paint"].is_null() ? result["frame"].get<double>() : origin + result["paint"].get<double>();
    paint.push_back(painted - started);
    loaded.push_back(result["loaded"].get<double>() - started);
    if (!result["state"].is_null()) state.push_back(result["state"].get<double>() - started);
    std::this_thread::sleep_for(500ms);  // let the start settle before looking at memory
    own.push_back(memory_of(launcher.pid, program));
    engine_processes.push_back(descendants_rss_mb(launcher.pid));
    stop(launcher);
  }
  stop(xvfb);
  fs::remove_all(work);
  if (paint.empty()) return 1;

  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  auto mem = [&](auto field) {
    std::vector<double> v;
    for (const Memory& m : own) v.push_back(field(m));
    return median(v);
  };
  std::printf("\nStart of %s under Xvfb, %zu runs, each with an empty home:\n", label.c_str(), paint.size());
  std::printf("  exec to first paint%s   median %6.3f s   worst %6.3f s\n", paint_timing ? "        " : " (frames)",
              median(paint) / 1000, worst(paint) / 1000);
  std::printf("  exec to page loaded          median %6.3f s   worst %6.3f s\n", median(loaded) / 1000,
              worst(loaded) / 1000);
  if (!state.empty())
    std::printf("  exec to get_state answered   median %6.3f s   worst %6.3f s\n", median(state) / 1000,
                worst(state) / 1000);
  std::printf("\nMemory after start (median, resident MB):\n");
  std::printf("  launcher process              %6.1f\n", mem([](const Memory& m) { return m.total(); }));
  std::printf("    the program's own image     %6.1f   (code, embedded UI files, tables)\n",
              mem([](const Memory& m) { return m.launcher; }));
  std::printf("    private memory              %6.1f   (heap and stacks of the launcher and the engine's UI side)\n",
              mem([](const Memory& m) { return m.anonymous; }));
  std::printf("    web engine libraries        %6.1f\n", mem([](const Memory& m) { return m.engine_libs; }));
  std::printf("    other libraries             %6.1f\n", mem([](const Memory& m) { return m.other_libs; }));
  std::printf("  web engine processes          %6.1f\n", median(engine_processes));
  if (!engine_only)
    std::printf("\nTarget: median to first paint <= 0.5 s: %s\n", median(paint) <= 500 ? "met" : "MISSED");
  return 0;
}
