// Starts the real kavelnor-launcher on a private Xvfb display with a private home and looks at
// its page through the program's test hook (KAVELNOR_TEST_SCRIPT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/settings.h"
#include "testkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's stdout and stderr

  Child() = default;
  Child(Child&& o) noexcept
      : pid(o.pid), out(o.out), buffer(std::move(o.buffer)), transcript(std::move(o.transcript)), exit_status(o.exit_status) {
    o.pid = -1, o.out = -1;
  }
  Child& operator=(Child&&) = delete;
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
  // Waits for the child to end by itself; its exit status, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // All the child writes until it ends (or `limit` passes), after what was read so far, and its
  // exit status (nothing on time-out).
  std::pair<std::string, std::optional<int>> rest_until_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string rest = std::move(buffer);
    buffer.clear();
    while (out >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) break;
      rest.append(chunk, static_cast<std::size_t>(n));
    }
    if (pid < 0) return {rest, exit_status};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return {rest, wait_exit(std::max(left, std::chrono::milliseconds(100)))};
  }
  // The next line of the child's output that starts with `prefix`, or nothing on time-out or end.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto nl = buffer.find('\n');
      while (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        nl = buffer.find('\n');
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
      transcript.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string buffer;
  std::string transcript;  // everything read so far, for failure messages
  std::optional<int> exit_status;
};

// With `errors_too` the pipe takes the child's stderr as well.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool errors_too = false) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  if (errors_too) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp, args;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  Child child;
  int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  child.out = pipefd[0];
  if (rc != 0) {
    child.pid = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return child;
}

// A private X server; the display number comes back through -displayfd.
class Display {
 public:
  Display() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    server_.emplace(spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {}));
    close(fds[1]);
    Child reader;
    reader.out = fds[0];
    auto number = reader.line_starting("", kav::test::scaled(15s));
    if (!number) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + *number;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> server_;
  std::string name_;
};

class LauncherWindow : public ::testing::Test {
 protected:
  Child start(const std::string& script) {
    fs::path probe = home_.root() / "probe.js";
    // The page's own bounded waits stretch with the machine's load, as the test's do.
    kav::test::write_text(probe, "const KAV_SCALE = " + std::to_string(kav::test::time_scale()) + ";\n" + script);
    return spawn({kav::platform::path_text(build_dir() / "kavelnor-launcher")},
                 {"DISPLAY=" + display_.name(), "KAVELNOR_TEST_SCRIPT=" + kav::platform::path_text(probe), "NO_AT_BRIDGE=1",
                  "GDK_BACKEND=x11"},
                 true);
  }

  // Ends the program with SIGTERM, as the end of a session would, unless it has ended already,
  // and checks that it ended well: status 0 and no sanitizer report in what it wrote after the
  // result line (the leak check runs at the program's exit).
  static void expect_clean_end(Child& launcher) {
    if (launcher.pid > 0) kill(launcher.pid, SIGTERM);
    auto [rest, status] = launcher.rest_until_exit(kav::test::scaled(60s));
    EXPECT_EQ(status, 0) << rest;
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ",
                               "SUMMARY: AddressSanitizer", "SUMMARY: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"})
      EXPECT_EQ(rest.find(report), std::string::npos) << rest;
  }

  kav::test::TempHome home_;
  Display display_;
};

// Runs in the page; `shot` and `log` are absolute paths set before it.
constexpr auto probe_script = R"JS(
const out = { href: location.href, title: document.title, native: typeof window.native };
const loads = (path) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve(img.naturalWidth);
  img.onerror = () => resolve(0);
  img.src = window.native.assetUrl(path);
});
out.shot_width = await loads(shot);
out.log_width = await loads(log);
try { out.state = await window.native.invoke('get_state', {}); } catch (e) { out.state_error = e; }
try { await window.native.invoke('no_such_command', {}); out.unknown = 'resolved'; } catch (e) { out.unknown = e; }
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true;';
document.body.appendChild(inline);
await new Promise((resolve) => setTimeout(resolve, 300));
out.inline_ran = window.__inlineRan === true;
out.violations = violations;
out.minimized = await window.native.window.isMinimized();
try { await window.native.invoke('native://window/setSize', { width: 10, height: 10 }); out.set_size = 'resolved'; }
catch (e) { out.set_size = e; }
out.popup = window.open('https://example.invalid/', '_blank');
location.assign('app://localhost/app.js');
await new Promise((resolve) => setTimeout(resolve, 300));
out.after_navigation = location.href;
// The page shows itself once its texts are translated; give it a moment for the picture.
for (let i = 0; i < 50 * KAV_SCALE && !document.documentElement.classList.contains('i18n'); i++)
  await new Promise((resolve) => setTimeout(resolve, 100));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify(out);
)JS";

TEST_F(LauncherWindow, ServesThePageFromAppAndAnswersThroughTheBridge) {
  const fs::path instance = home_.appdata() / ".kavelnor" / "instances" / "1.21.11";
  const fs::path shot = instance / "screenshots" / "2025-01-01_10.00.00.png";
  const fs::path log = instance / "logs" / "latest.png";
  fs::create_directories(shot.parent_path());
  fs::create_directories(log.parent_path());
  const fs::path icon = kav::platform::path_from_text(__FILE__).parent_path().parent_path().parent_path().parent_path() / "app" / "icons" / "32x32.png";
  fs::copy_file(icon, shot);
  fs::copy_file(icon, log);
  Child launcher = start("const shot = " + kav::Json(kav::platform::path_text(shot)).dump() + ", log = " + kav::Json(kav::platform::path_text(log)).dump() +
                         ";\n" + probe_script);
  auto line = launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(60s));
  ASSERT_TRUE(line) << "the page did not report within " << kav::test::limit_text(60s) << ": " << launcher.transcript << launcher.rest_until_exit(1s).first;
  kav::Json wrapped = kav::Json::parse(*line);
  ASSERT_TRUE(wrapped.is_string()) << *line;
  kav::Json r = kav::Json::parse(wrapped.get<std::string>());

  EXPECT_EQ(r["href"], "app://localhost/index.html");
  EXPECT_EQ(r["title"], "Kavelnor Launcher");
  EXPECT_EQ(r["native"], "object");
  EXPECT_EQ(r["unknown"], "command no_such_command not found");
  EXPECT_EQ(r["inline_ran"], false);
  EXPECT_NE(r["violations"].dump().find("script-src"), std::string::npos) << r.dump();
  EXPECT_EQ(r["minimized"], false);
  EXPECT_EQ(r["set_size"], "window command setSize not allowed");
  EXPECT_TRUE(r["popup"].is_null());
  EXPECT_EQ(r["after_navigation"], "app://localhost/index.html");
  EXPECT_EQ(r["shot_width"], 32);  // a screenshot shows through asset://
  EXPECT_EQ(r["log_width"], 0);    // the same picture in the logs folder does not
  ASSERT_TRUE(r.contains("state")) << "get_state failed: " << r["state_error"];
  EXPECT_EQ(r["state"]["launcher_version"], "2.2.0");
  EXPECT_EQ(r["state"]["direct"], "ready");
  EXPECT_TRUE(r["state"]["account"].is_null());
  EXPECT_EQ(r["state"]["root"], kav::platform::path_text(home_.appdata() / ".kavelnor"));

  // A picture of the window, kept with the build as a test artifact.
  fs::path artifact = build_dir() / "artifacts" / "window.png";
  fs::create_directories(artifact.parent_path());
  fs::remove(artifact);
  std::this_thread::sleep_for(500ms);
  Child camera = spawn({"import", "-display", display_.name(), "-window", "root", kav::platform::path_text(artifact)}, {});
  EXPECT_EQ(camera.wait_exit(kav::test::scaled(30s)), 0);
  ASSERT_TRUE(fs::exists(artifact));
  EXPECT_GT(fs::file_size(artifact), 1000u);
  expect_clean_end(launcher);
}

TEST_F(LauncherWindow, KeepsRunningWithTheDefaultsWhenTheSettingsFileCannotBeRead) {
  const fs::path settings = home_.appdata() / ".kavelnor" / "settings.json";
  fs::create_directories(settings / "a folder where the file should be");
  Child launcher = start(R"JS(
const out = {};
try { out.state = await window.native.invoke('get_state', {}); } catch (e) { out.state_error = e; }
try { out.language = await window.native.invoke('get_language', {}); } catch (e) { out.language_error = e; }
for (let i = 0; i < 50 * KAV_SCALE && !document.documentElement.classList.contains('i18n'); i++)
  await new Promise((resolve) => setTimeout(resolve, 100));
out.translated = document.documentElement.classList.contains('i18n');
return JSON.stringify(out);
)JS");
  auto line = launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(60s));
  ASSERT_TRUE(line) << "the page did not report within " << kav::test::limit_text(60s) << ": " << launcher.transcript << launcher.rest_until_exit(1s).first;
  kav::Json r = kav::Json::parse(kav::Json::parse(*line).get<std::string>());
  ASSERT_TRUE(r.contains("state")) << "get_state failed: " << r["state_error"];
  EXPECT_EQ(r["state"]["settings"], kav::Json::parse(kav::core::write_settings_json(kav::core::default_settings())));
  EXPECT_TRUE(r.contains("language")) << "get_language failed: " << r["language_error"];
  EXPECT_EQ(r["translated"], true);
  EXPECT_EQ(launcher.wait_exit(1s), std::nullopt) << "the program ended";
  expect_clean_end(launcher);
}

// The engine's first frame is slow to draw without a GPU; the window keeps the page out of view
// until the page has its state, so that the first frame it draws is the page with its look.
TEST_F(LauncherWindow, ThePageComesIntoViewOnceItHasItsStateAndItsFirstPaintHasItsLook) {
  Child launcher = start(R"JS(
const out = { at_load: document.visibilityState };
let shown = null;
document.addEventListener('visibilitychange', () => {
  if (shown === null && document.visibilityState === 'visible') shown = performance.now();
});
const mark = (name) => { const m = performance.getEntriesByName('start:' + name)[0]; return m ? m.startTime : null; };
for (let i = 0; i < 400 && mark('drawn') === null; i++) await new Promise((resolve) => setTimeout(resolve, 50));
const paint = performance.getEntriesByName('first-contentful-paint')[0];
Object.assign(out, { state: mark('state'), look: mark('look'), shown, paint: paint ? paint.startTime : null,
  now: document.visibilityState, focus: document.hasFocus() });
return JSON.stringify(out);
)JS");
  auto line = launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(60s));
  ASSERT_TRUE(line) << "the page did not report within " << kav::test::limit_text(60s) << ": " << launcher.transcript << launcher.rest_until_exit(1s).first;
  kav::Json r = kav::Json::parse(kav::Json::parse(*line).get<std::string>());
  EXPECT_EQ(r["at_load"], "hidden");
  ASSERT_TRUE(r["state"].is_number() && r["look"].is_number() && r["shown"].is_number() && r["paint"].is_number())
      << r.dump();
  EXPECT_GE(r["shown"].get<double>(), r["state"].get<double>()) << r.dump();
  EXPECT_GE(r["paint"].get<double>(), r["look"].get<double>()) << r.dump();
  EXPECT_EQ(r["now"], "visible");
  EXPECT_EQ(r["focus"], true);  // keys reach the page without a click first
  expect_clean_end(launcher);
}

// The launcher cuts the engine's look-up of the page's missing first-choice fonts short; the
// text must still come out in the fonts those stacks fall back to.
TEST_F(LauncherWindow, ThePagesFontStacksStillFallBackToTheSameFonts) {
  Child launcher = start(R"JS(
const width = (family, weight) => {
  const span = document.createElement('span');
  span.style.cssText = `position:fixed;top:0;left:0;white-space:pre;font-size:23px;font-weight:${weight};font-family:${family}`;
  span.textContent = 'Kavelnor Launcher 2.2 — Привет, Straße 0123456789';
  document.body.append(span);
  const w = span.getBoundingClientRect().width;
  span.remove();
  return w;
};
// Until the page is translated every child of its body is left out of the layout.
for (let i = 0; i < 100 && !document.documentElement.classList.contains('i18n'); i++)
  await new Promise((resolve) => setTimeout(resolve, 50));
const out = [];
for (const weight of [300, 400, 600, 850]) {
  out.push(['sans', weight, width('var(--sans)', weight), width('system-ui', weight)]);
  out.push(['mono', weight, width('var(--mono)', weight), width('monospace', weight)]);
}
return JSON.stringify(out);
)JS");
  auto line = launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(60s));
  ASSERT_TRUE(line) << "the page did not report within " << kav::test::limit_text(60s) << ": " << launcher.transcript << launcher.rest_until_exit(1s).first;
  kav::Json r = kav::Json::parse(kav::Json::parse(*line).get<std::string>());
  ASSERT_EQ(r.size(), 8u);
  for (const auto& row : r) {
    EXPECT_GT(row[2].get<double>(), 100) << row.dump();
    EXPECT_EQ(row[2], row[3]) << row.dump();
  }
  expect_clean_end(launcher);
}

TEST_F(LauncherWindow, ClosingTheMainWindowEndsTheProgram) {
  Child launcher = start("setTimeout(() => window.native.window.close(), 100); return 'closing';");
  ASSERT_TRUE(launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(60s))) << "no report within " << kav::test::limit_text(60s);
  EXPECT_EQ(launcher.wait_exit(kav::test::scaled(15s)), 0);
  expect_clean_end(launcher);
}

// A game that writes a flood of lines at once: the page gets them in a few deliveries, not one
// script call per line, every line is either shown or counted as skipped, in order, and the
// console keeps its cap.
TEST_F(LauncherWindow, AFloodOfLogLinesReachesThePageInBatches) {
  const fs::path home = home_.appdata() / ".kavelnor";
  const fs::path instance = home / "instances" / "1.21.4";
  fs::create_directories(instance / "logs");
  const fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sh", bin / "java");
  // The game writes once the page listens (it adds a server then, which writes servers.json).
  const std::string script =
      "while [ ! -e '" + kav::platform::path_text(home / "servers.json") + "' ]; do sleep 0.05; done; "
      "seq 1 30000 | sed 's/^/[main\\/INFO]: line /' > '" + kav::platform::path_text(instance / "logs" / "latest.log") + "'; "
      "echo '[main/INFO]: Stopping!' >> '" + kav::platform::path_text(instance / "logs" / "latest.log") + "'; sleep 3";
  Child launcher = start(R"JS(
let lines = 0, skipped = 0, turns = 0, ordered = true, last = 0, inTurn = false, exit = null;
window.native.listen('game-log', (p) => {
  if (!inTurn) {
    inTurn = true;
    turns++;
    queueMicrotask(() => { inTurn = false; });
  }
  if (p.skipped) { skipped += p.skipped; return; }
  lines++;
  const m = /line (\d+)$/.exec(p.line);
  if (m) {
    if (Number(m[1]) <= last) ordered = false;
    last = Number(m[1]);
  }
});
const ended = new Promise((resolve) => window.native.listen('game-exit', resolve));
await window.native.invoke('server_add', { name: 'go', address: 'go.kavelnor.test' });
exit = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 60000 * KAV_SCALE))]);
await new Promise((r) => setTimeout(r, 200));
return JSON.stringify({ lines, skipped, turns, ordered, last, exit, kept: S.logs.length });
)JS");
  Child game = spawn({kav::platform::path_text(bin / "java"), "-c", script, "game", kav::platform::path_text(instance / "launch.args")}, {});
  auto line = launcher.line_starting("KAVELNOR_TEST_RESULT ", kav::test::scaled(120s));
  ASSERT_TRUE(line) << "the page did not report within " << kav::test::limit_text(120s);
  kav::Json r = kav::Json::parse(kav::Json::parse(*line).get<std::string>());
  ASSERT_FALSE(r["exit"].is_null()) << r.dump();
  EXPECT_EQ(r["exit"]["crashed"], false);
  EXPECT_EQ(r["lines"].get<int>() + r["skipped"].get<int>(), 30'001) << r.dump();
  EXPECT_EQ(r["ordered"], true);
  EXPECT_EQ(r["last"], 30'000);
  EXPECT_LT(r["turns"].get<int>(), 1000) << "one script call per line: " << r.dump();
  EXPECT_LE(r["kept"].get<int>(), 4000);
}

}  // namespace
