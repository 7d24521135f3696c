// Idle benchmark: what the real kavelnor-launcher costs at rest, on a private Xvfb display, beside
// probe pages in the bare web view (bench_blank_page) that perform only the motions the page must
// show in the same state: the breathing figure at its size, the Play button's sheen and the start
// page's background effects on the start page, the snow and the candle glow over the whole window in
// December, each drawn by the launcher's own scripts and style sheet on an otherwise empty page.
//
// For each season (15 July, 15 December: the page's test date), effects on and off (settings.json)
// and page (start, settings), the launcher and its probe are started afresh with a private home;
// once the page has settled, the CPU of the program and all its processes (the web engine's) is
// read over a few seconds, with the frames the program put on its window: window focused, focus
// taken away (by a small window of the benchmark's own), minimised (the window unmapped, which the
// toolkit takes for minimised when no window manager runs), and for the launcher's start page
// behind a running game without focus (a stand-in game process that the launcher's watcher takes
// for the game). Prints each state's figures against its probe's, with the goals: at most 1.25x
// the probe, at most 1 % of a core where nothing may move.
//
// The stand-in game is this program started again through a link named "java":
// `java --game <instance>/launch.args <seconds>`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kav::bench;

namespace {

// The launcher's page: once its start-up is done, the offline notice closed (the benchmark has no
// network, so the version list cannot load) and the page asked for shown, it answers what it shows.
constexpr auto launcher_probe = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await closeOfflineNotice();
if (wantPage !== 'home') document.querySelector('[data-page="' + wantPage + '"]').click();
await sleep(500);
return JSON.stringify({ page: S.page, play: !document.getElementById('playBtn').disabled,
  xmas: document.documentElement.classList.contains('xmas'), calm: document.body.classList.contains('calm'),
  dialogs: document.querySelectorAll('#modals .backdrop').length });
)JS";

constexpr auto page_probe = R"JS(
await new Promise((r) => setTimeout(r, 500));
return JSON.stringify({ page: wantPage, xmas: document.documentElement.classList.contains('xmas'),
  calm: document.body.classList.contains('calm') });
)JS";

// The probe page: the launcher's style sheet and motion scripts on an empty page, with only the
// elements that move in the state asked for, where the launcher's page has them.
std::string probe_page(const fs::path& src, bool december, bool effects, bool start) {
  const std::string base = "file://" + fs::absolute(src).string() + "/";
  std::ostringstream o;
  o << "<!doctype html><html class=\"i18n" << (december ? " xmas drawn" : "") << "\"><head><meta charset=\"utf-8\">\n"
    << "<link rel=\"stylesheet\" href=\"" << base << "styles.css\">\n"
    // What the motion scripts ask of the launcher's page.
    << "<script>const tk = (s) => s, t = (s) => s, S = { game: null };\n"
    << "window.native = { listen() { return Promise.resolve(); }, window: { isMinimized: () => Promise.resolve(false) } };</script>\n"
    << "<script src=\"" << base << "skin3d.js\"></script><script src=\"" << base << "fx.js\"></script>"
    << "<script src=\"" << base << "xmas.js\"></script>\n"
    << "</head><body" << (effects ? "" : " class=\"calm\"") << ">\n";
  if (start)
    o << "<div class=\"hero\" style=\"position: absolute; left: 232px; top: 38px; width: calc(100% - 232px)\">\n"
      << "<canvas class=\"hero-fx\" id=\"heroFx\"></canvas>\n"
      << "<button class=\"play\" style=\"position: absolute; left: 266px; bottom: 102px; height: 64px\">"
      << "<span class=\"play-big\">SPIELEN</span></button>\n"
      << "<div class=\"stage\" id=\"heroStage\"><div class=\"plate\" id=\"heroPlate\">Player</div></div></div>\n";
  if (december) o << "<div class=\"xmas-layer\"><div class=\"x-glow\"></div><canvas id=\"snowCanvas\"></canvas></div>\n";
  o << "<script>\nconst calm = document.body.classList.contains('calm');\n";
  if (start)
    o << "Fx.mount(document.getElementById('heroFx'));\nFx.warm(" << (december ? "true" : "false") << ");\nFx.enable(!calm);\n"
      << "const figure = Skin3D.create(document.getElementById('heroStage'), { k: 10, yaw: -26, plate: document.getElementById('heroPlate') });\n"
      << "figure.setSkin(Skin3D.defaultSkin(), false);\n";
  if (december) o << "Snow.mount(document.getElementById('snowCanvas'), document.querySelector('.x-glow'));\nSnow.enable(true, calm);\n";
  o << "</script></body></html>\n";
  return o.str();
}

// CPU time in seconds of a process and all its descendants, and (in `own`) of the process alone.
double tree_cpu(pid_t root, double* own = nullptr) {
  static const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> cpu;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    const pid_t pid = std::stoi(name);
    parent[pid] = static_cast<pid_t>(ppid);
    cpu[pid] = (utime + stime) / hz;
  }
  double total = 0;
  if (own) *own = cpu.count(root) ? cpu[root] : 0;
  for (const auto& [pid, seconds] : cpu) {
    for (pid_t up = pid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        total += seconds;
        break;
      }
    }
  }
  return total;
}

// The program's CPU over `seconds`, in % of one core, the display server's beside it, and the
// frames the program put on its window (the display's damage reports, at most one a frame): the
// CPU per frame holds when a load on the machine slows the frames down.
struct Cost {
  double program = 0, display = 0, frames = 0;
  double own = 0;  // of `program`, the launcher's own process (its game watcher among it)
};

Cost cost_over(pid_t program, pid_t display, double seconds, Display* x, Window window, int damage_event) {
  double own0 = 0, own1 = 0;
  const double p0 = tree_cpu(program, &own0), d0 = tree_cpu(display);
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  const Damage damage = XDamageCreate(x, window, XDamageReportNonEmpty);
  XSync(x, False);
  long frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == damage_event + XDamageNotify) {
        ++frames;
        XDamageSubtract(x, damage, None, None);
      }
    }
    pollfd p{ConnectionNumber(x), POLLIN, 0};
    poll(&p, 1, 5);
  }
  XDamageDestroy(x, damage);
  XSync(x, False);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double p1 = tree_cpu(program, &own1);
  return {100 * (p1 - p0) / wall, 100 * (tree_cpu(display) - d0) / wall, frames / wall, 100 * (own1 - own0) / wall};
}

// The largest viewable top-level window other than `except`: the program's.
Window program_window(Display* x, Window except) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  Window best = 0;
  long best_area = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (children[i] == except || !XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
    if (static_cast<long>(a.width) * a.height > best_area) {
      best_area = static_cast<long>(a.width) * a.height;
      best = children[i];
    }
  }
  if (children) XFree(children);
  return best;
}

void focus(Display* x, Window w) {
  XSetInputFocus(x, w, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
}

int game_mode(const fs::path& args_file, double seconds) {
  fs::create_directories(args_file.parent_path() / "logs");
  std::ofstream(args_file.parent_path() / "logs" / "latest.log") << "[12:00:00] [Render thread/INFO]: Started\n";
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

struct Options {
  fs::path program, blank, src;
  double seconds = 8, settle = 2;
  std::vector<std::string> seasons{"july", "december"};
  std::vector<bool> effects{true, false};
  std::vector<std::string> pages{"home", "settings"};
  bool probes = true, launcher = true;
  std::string prelude;  // script run in the launcher's page before its probe, for trials
  std::string states = "focused,unfocused,minimised,game";  // the states walked
  bool walks(const char* state) const { return states.find(state) != std::string::npos; }
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');) out.push_back(item);
  return out;
}

// Each state's figure, in the order measured.
using Figures = std::vector<std::pair<std::string, Cost>>;

struct Run {
  std::string season, page;
  bool effects = true;
  Figures launcher, probe;
};

// Starts `argv` with `env`, waits for its page to report, then walks the states.
std::optional<Figures> measure_states(const Options& o, const std::vector<std::string>& argv, std::vector<std::string> env,
                                      const fs::path& script, Display* x, Window stealer,
                                      pid_t xvfb, int damage_event, bool with_game, const fs::path& instance,
                                      const fs::path& java) {
  std::erase_if(env, [](const std::string& e) { return e.starts_with("KAVELNOR_TEST_SCRIPT="); });
  env.push_back("KAVELNOR_TEST_SCRIPT=" + script.string());
  Child child = spawn(argv, env, std::getenv("KAV_BENCH_VERBOSE") == nullptr);
  auto line = line_starting(child, "KAVELNOR_TEST_RESULT ", 90s);
  if (!line) {
    std::fprintf(stderr, "%s: the page did not report\n", argv[0].c_str());
    stop(child);
    return std::nullopt;
  }
  if (std::getenv("KAV_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", line->c_str());
  // The page's start goes on for a few seconds after its first state (server pings, profile).
  std::this_thread::sleep_for(4s);
  const Window window = program_window(x, stealer);
  Figures figures;
  auto state = [&](const std::string& name) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
    figures.emplace_back(name, cost_over(child.pid, xvfb, o.seconds, x, window, damage_event));
  };
  focus(x, window);
  if (o.walks("focused")) state("focused");
  focus(x, stealer);
  if (o.walks("unfocused")) state("unfocused");
  if (o.walks("minimised")) {
    XUnmapWindow(x, window);
    XSync(x, False);
    state("minimised");
    XMapWindow(x, window);
    XSync(x, False);
    std::this_thread::sleep_for(500ms);
    focus(x, window);
  }
  if (with_game && o.walks("game")) {
    // The watcher looks for the game every 1.5 s; the page then marks it running.
    Child game = spawn({java.string(), "--game", (instance / "launch.args").string(), "60"}, {});
    std::this_thread::sleep_for(3s);
    focus(x, stealer);
    state("behind a game, unfocused");
    kill(game.pid, SIGTERM);
    waitpid(game.pid, nullptr, 0);
    close(game.out);
  }
  stop(child);
  return figures;
}

void print(const std::vector<Run>& runs, const Options& o) {
  std::printf("\nAt rest, over %.0f s after %.0f s of settling: CPU in %% of one core (the program and its web\n"
              "engine processes; the display server after the slash), frames put on the window a second, and\n"
              "CPU ms a frame; probe = the bare web view with only the motions:\n",
              o.seconds, o.settle);
  std::printf("  %-46s %24s %24s %7s\n", "state", "launcher: cpu/X fps ms", "probe: cpu/X fps ms", "ratio");
  bool met = true;
  auto cell = [](const Cost& c) {
    char text[48];
    std::snprintf(text, sizeof text, "%5.1f/%4.1f %4.0f %5.1f", c.program, c.display, c.frames,
                  c.frames >= 1 ? 10 * c.program / c.frames : 0.0);
    return std::string(text);
  };
  for (const Run& run : runs) {
    const std::string label = run.season + ", effects " + (run.effects ? "on" : "off") + ", " +
                              (run.page == "home" ? "start page" : run.page + " page");
    for (const auto& [name, l] : run.launcher) {
      const auto p = std::find_if(run.probe.begin(), run.probe.end(), [&](const auto& f) { return f.first == name; });
      const bool still = name == "minimised" || name.starts_with("behind");
      std::string probe, ratio, goal;
      if (p != run.probe.end()) {
        probe = cell(p->second);
        // Below a twentieth of a core the probe is the engine's floor and a ratio says nothing.
        const double floor = std::max(p->second.program, 5.0);
        char text[16];
        std::snprintf(text, sizeof text, "%.2fx", l.program / floor);
        ratio = text;
        if (l.program > 1.25 * floor) goal = "  MISSED (<= 1.25x)";
      }
      if (still) {
        char text[48];
        std::snprintf(text, sizeof text, "  (%.1f of it the launcher's own)", l.own);
        goal = text;
        if (l.program > 1.0) goal += "  MISSED (<= 1 %)";
      }
      if (goal.find("MISSED") != std::string::npos) met = false;
      std::printf("  %-46s %24s %24s %7s%s\n", (label + ", " + name).c_str(), cell(l).c_str(), probe.c_str(),
                  ratio.c_str(), goal.c_str());
    }
  }
  std::printf("Goals (each state at most 1.25x its probe's CPU, at least 5 %% taken as the probe's floor;\n"
              "minimised or behind a game without focus at most 1 %% of a core): %s\n", met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--game") return game_mode(argv[2], std::stod(argv[3]));
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  Options o;
  o.program = here.parent_path() / "kavelnor-launcher";
  o.blank = here / "bench_blank_page";
  o.src = here.parent_path().parent_path() / "src";
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    const std::string value = argv[++i];
    if (flag == "--program") o.program = value;
    else if (flag == "--blank") o.blank = value;
    else if (flag == "--src") o.src = value;
    else if (flag == "--seconds") o.seconds = std::stod(value);
    else if (flag == "--settle") o.settle = std::stod(value);
    else if (flag == "--seasons") o.seasons = split(value);
    else if (flag == "--pages") o.pages = split(value);
    else if (flag == "--prelude") o.prelude = value;
    else if (flag == "--states") o.states = value;
    else if (flag == "--sides") {
      o.launcher = value.find("launcher") != std::string::npos;
      o.probes = value.find("probe") != std::string::npos;
    } else if (flag == "--effects") {
      o.effects.clear();
      for (const std::string& e : split(value)) o.effects.push_back(e == "on");
    }
  }
  for (const fs::path& p : {o.program, o.blank}) {
    if (access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "cannot start %s\n", p.c_str());
      return 2;
    }
  }
  if (!fs::is_regular_file(o.src / "styles.css")) {
    std::fprintf(stderr, "no page sources in %s (--src)\n", o.src.c_str());
    return 2;
  }
  char pattern[] = "/tmp/kav-bench-idle-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  fs::create_directories(work / "bin");
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), work / "bin" / "java");

  Child xvfb;
  const std::optional<std::string> started_display = start_xvfb(xvfb);
  if (!started_display) return 2;
  const std::string display = *started_display;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(x, &damage_event, &damage_error)) {
    std::fprintf(stderr, "the display has no damage extension\n");
    return 2;
  }
  // The window that takes the focus away, in the screen's corner beside the program's.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window stealer = XCreateWindow(x, DefaultRootWindow(x), 1380, 880, 10, 10, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(x, stealer);
  XSync(x, False);

  std::vector<Run> runs;
  for (const std::string& season : o.seasons) {
    const bool december = season == "december";
    for (const bool effects : o.effects) {
      for (const std::string& page : o.pages) {
        Run run{season, page, effects, {}, {}};
        const std::string date = december ? "2026-12-15" : "2026-07-15";
        const fs::path home = work / "home";
        fs::remove_all(home);
        std::vector<std::string> env = private_home_env(home, display, work / "unused.js");
        env.push_back("KAVELNOR_TEST_DATE=" + date);
        // The launcher paints on the CPU where the machine has no GPU render node; the probe the same.
        env.push_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
        const fs::path kav = home / "appdata" / ".kavelnor";
        const fs::path instance = kav / "instances" / "1.21.4";
        // An installed version, so the Play button is ready (with its sheen) as on a player's machine.
        fs::create_directories(instance / "mods");
        std::ofstream(instance / ".kavelnor-launcher.json")
            << R"({"mc":"1.21.4","kavelnor":"1.0.0","kavelnor_file":"kavelnor.jar","fabric_loader":"0.16.9",)"
            << R"("fabric_api":"0.110.0","fabric_api_file":"fabric-api.jar"})";
        std::ofstream(instance / "mods" / "kavelnor.jar") << "jar";
        std::ofstream(instance / "mods" / "fabric-api.jar") << "jar";
        if (!effects) std::ofstream(kav / "settings.json") << R"({"effects":false})";
        const std::string want = "const wantPage = '" + page + "';\n";
        if (o.launcher) {
          std::ofstream(work / "launcher.js") << o.prelude << ";\n" << want << close_offline_notice << launcher_probe;
          auto f = measure_states(o, {o.program.string()}, env, work / "launcher.js", x, stealer, xvfb.pid, damage_event,
                                  page == "home", instance, work / "bin" / "java");
          if (!f) {
            // The display goes with the benchmark, whatever it inherited (such as a timing lock).
            XCloseDisplay(x);
            stop(xvfb);
            fs::remove_all(work);
            return 1;
          }
          run.launcher = *f;
        }
        if (o.probes) {
          std::ofstream(work / "probe.html") << probe_page(o.src, december, effects, page == "home");
          std::ofstream(work / "page.js") << want << page_probe;
          std::vector<std::string> probe_env = env;
          probe_env.push_back("KAVELNOR_BENCH_PAGE=" + (work / "probe.html").string());
          auto f = measure_states(o, {o.blank.string()}, probe_env, work / "page.js", x, stealer, xvfb.pid, damage_event,
                                  false, instance, work / "bin" / "java");
          if (!f) {
            // The display goes with the benchmark, whatever it inherited (such as a timing lock).
            XCloseDisplay(x);
            stop(xvfb);
            fs::remove_all(work);
            return 1;
          }
          run.probe = *f;
        }
        if (!o.launcher) run.launcher = run.probe, run.probe.clear();
        runs.push_back(run);
        std::fprintf(stderr, "%s, effects %s, %s: done\n", season.c_str(), effects ? "on" : "off", page.c_str());
      }
    }
  }
  XCloseDisplay(x);
  stop(xvfb);
  fs::remove_all(work);
  print(runs, o);
  return 0;
}
