// The Windows program's window, run for real under Wine: kavelnor-launcher.exe as built, with the
// WebView2 test double beside a copy of it, in a private home. The double plays the page: it
// loads what the window navigates to through the window's own schemes, posts what a test asks
// as the bridge script would, and reports what the window does to its web views.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/paths.h"
#include "core/settings.h"
#include "fakes/instances.h"
#include "fakes/tcp_peer.h"
#include "install/fabric.h"
#include "launcher_driver.h"
#include "platform/bridge_script.h"
#include "platform/env.h"
#include "platform/native_path.h"
#include "shell/config.h"
#include "shell/embedded.h"
#include "shell/web_assets.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kav::Json;
using kav::test::LauncherRun;
using kav::test::Page;
using kav::test::window_box;

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto v = alphabet.find(c);
    if (v == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// "Name: value" lines of a response, by lower-case name.
std::map<std::string, std::string> header_map(const std::string& lines) {
  std::map<std::string, std::string> out;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return out;
}

std::string window_text(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  std::string out;
  for (wchar_t* c = text; *c; ++c) out += static_cast<char>(*c);
  return out;
}

RECT bounds_of(const Json& e) {
  return RECT{e["left"].get<LONG>(), e["top"].get<LONG>(), e["right"].get<LONG>(), e["bottom"].get<LONG>()};
}

class LauncherWindow : public ::testing::Test {
 protected:
  // The program ends as a player ends it (the window closed), with status 0, and the double saw
  // no fault and no reference kept that should have gone.
  static void close_and_expect_clean_end(LauncherRun& run, HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    expect_clean_end(run);
  }
  static void expect_clean_end(LauncherRun& run) {
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "the program did not end\n" << run.transcript();
    EXPECT_EQ(*status, 0u) << run.transcript();
    auto report = run.exit_report();
    ASSERT_TRUE(report) << "the double wrote no report at the program's end";
    EXPECT_EQ((*report)["faults"], Json::array()) << report->dump();
    EXPECT_EQ((*report)["leaks"], Json::array()) << report->dump();
  }

  // The page's rectangle the window gave its web view last, from event index `*from` on.
  static std::optional<RECT> last_bounds(LauncherRun& run, std::chrono::milliseconds settle = 500ms) {
    std::this_thread::sleep_for(settle);
    std::optional<RECT> last;
    for (const Json& e : run.events())
      if (e.value("ev", "") == "bounds" && e.value("view", 0) == 1) last = bounds_of(e);
    return last;
  }

  kav::test::TempHome home_;
};

TEST_F(LauncherWindow, OpensFramelessWithItsTitleAndSizeAndLoadsThePageThroughTheAppScheme) {
  LauncherRun run;
  HWND window = run.main_window();
  ASSERT_TRUE(window) << run.transcript();

  // Both schemes secure, with a host, and only the launcher's own page may load them.
  auto environment = run.wait_event("environment");
  ASSERT_TRUE(environment);
  Json schemes = (*environment)["schemes"];
  ASSERT_EQ(schemes.size(), 2u) << schemes.dump();
  for (const Json& s : schemes) {
    EXPECT_TRUE(s["name"] == "app" || s["name"] == "asset") << s.dump();
    EXPECT_EQ(s["secure"], true) << s.dump();
    EXPECT_EQ(s["authority"], true) << s.dump();
    EXPECT_EQ(s["origins"], Json::array({"app://localhost"})) << s.dump();
  }

  auto document = run.wait_event("document", 1, 60s);
  ASSERT_TRUE(document) << run.transcript();
  EXPECT_EQ((*document)["uri"], "app://localhost/index.html");
  EXPECT_EQ((*document)["status"], 200);
  // The bridge was in place before the document was made.
  EXPECT_GE((*document)["scripts"].get<int>(), 1);
  auto script = run.wait_event("script", 1);
  ASSERT_TRUE(script);
  EXPECT_EQ((*script)["text"], kav::platform::bridge_script);
  auto headers = header_map((*document)["headers"]);
  EXPECT_EQ(headers["content-security-policy"], kav::shell::content_security_policy());
  EXPECT_EQ(headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(headers["cache-control"], "no-store");

  EXPECT_EQ(window_text(window), "Kavelnor Launcher");
  // Frameless: no caption and no visible frame above the page.
  const auto box = window_box(window);
  EXPECT_LE(box.client.top - box.outer.top, 5) << "a caption or frame above the page";
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  // The page is the configured size, 1240 × 760 at 96 DPI, and fills the window's inside.
  auto bounds = last_bounds(run);
  ASSERT_TRUE(bounds) << run.transcript();
  EXPECT_EQ(bounds->right - bounds->left, 1240);
  EXPECT_EQ(bounds->bottom - bounds->top, 760);

  // Made smaller than its minimum, the page stays at 1000 × 640.
  SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  bounds = last_bounds(run);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->right - bounds->left, 1000);
  EXPECT_EQ(bounds->bottom - bounds->top, 640);
  close_and_expect_clean_end(run, window);
}

TEST_F(LauncherWindow, ServesEveryFileOfTheUiWithItsTypeAndNothingElse) {
  LauncherRun run;
  Page page(run);
  page.load();
  // The types a browser needs to run and show each kind of file the UI has.
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".webp", "image/webp"},
      {".svg", "image/svg+xml; charset=utf-8"}};
  std::size_t from = run.event_count();
  const auto files = kav::shell::embedded_ui_files();
  ASSERT_GT(files.size(), 5u);
  for (const auto& file : files) {
    const std::string path(file.path);
    const int seq = run.send({{"op", "fetch"}, {"uri", "app://localhost" + path}});
    auto r = run.wait_for([seq](const Json& e) { return e.value("ev", "") == "response" && e.value("seq", 0) == seq; }, 30s, &from);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ((*r)["status"], 200) << path;
    const std::string ext = path.substr(path.rfind('.'));
    ASSERT_TRUE(types.contains(ext)) << "a file of a type this test does not know: " << path;
    auto headers = header_map((*r)["headers"]);
    EXPECT_EQ(headers["content-type"], types.at(ext)) << path;
    EXPECT_EQ(headers["content-security-policy"], kav::shell::content_security_policy()) << path;
    // The bytes built into the program, whole.
    auto embedded = kav::shell::decode_embedded(file);
    ASSERT_TRUE(embedded) << path;
    const std::string body = base64_decode((*r)["body"]);
    EXPECT_EQ(body.size(), embedded->size()) << path;
    EXPECT_TRUE(body == *embedded) << path << ": the served bytes differ from the built-in file";
  }

  struct Case {
    std::string uri, origin;
    int status;        // 0: the request never reaches the launcher
    bool intercepted;
  };
  const Case cases[] = {
      {"app://localhost/no-such-file.js", "", 404, true},
      {"app://localhost/../index.html", "", 404, true},
      {"app://elsewhere/index.html", "", 404, true},
      {"asset://localhost/C:/Windows/win.ini", "", 404, true},
      // A page of another origin may not load the launcher's files at all.
      {"app://localhost/index.html", "https://example.invalid", 0, false},
  };
  for (const Case& c : cases) {
    Json op = {{"op", "fetch"}, {"uri", c.uri}};
    if (!c.origin.empty()) op["origin"] = c.origin;
    const int seq = run.send(op);
    auto r = run.wait_for([seq](const Json& e) { return e.value("ev", "") == "response" && e.value("seq", 0) == seq; }, 30s, &from);
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ((*r)["status"], c.status) << c.uri << " " << r->dump();
    EXPECT_EQ((*r)["intercepted"], c.intercepted) << c.uri;
    if (c.status == 404) {
      EXPECT_EQ(base64_decode((*r)["body"]), "") << c.uri;
    }
  }
  close_and_expect_clean_end(run, run.main_window());
}

TEST_F(LauncherWindow, RefusesToShowAnyOtherPage) {
  LauncherRun run;
  Page page(run);
  page.load();
  std::size_t from = run.event_count();
  struct Case {
    std::string uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.invalid/", false},
      {"app://localhost/app.js", false},
      {"asset://localhost/C:/x.png", false},
      {"app://localhost/index.html#settings", true},
  };
  for (const Case& c : cases) {
    run.send({{"op", "navigate"}, {"uri", c.uri}});
    auto n = run.wait_event("navigation", 1, 30s, &from);
    ASSERT_TRUE(n) << c.uri;
    EXPECT_EQ((*n)["uri"], c.uri);
    EXPECT_EQ((*n)["cancelled"], !c.allowed) << c.uri;
  }
  // A pop-up is answered with no window.
  run.send({{"op", "new_window"}, {"uri", "https://example.invalid/"}});
  auto w = run.wait_event("new_window", 1);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["opened"], false);
  close_and_expect_clean_end(run, run.main_window());
}

// --- the bridge ------------------------------------------------------------------------------

// The status exchange of the game, as a server that answers well.
class GoodServer {
 public:
  GoodServer() : peer_([](kav::test::TcpConnection& c) { serve(c); }) {}
  std::uint16_t port() const { return peer_.port(); }

 private:
  static void serve(kav::test::TcpConnection& c) {
    static const std::string status =
        R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3},"description":"Hi"})";
    if (!c.read_packet() || c.read_packet() != std::string(1, '\0')) return;
    c.send(kav::test::packet(0, kav::test::varint(static_cast<std::uint32_t>(status.size())) + status));
    if (auto ping = c.read_packet()) c.send(kav::test::packet(1, ping->substr(1)));
  }
  kav::test::TcpPeer peer_;
};

TEST_F(LauncherWindow, TheBridgeAnswersAsTheLinuxWindowDoes) {
  LauncherRun run;
  Page page(run);
  page.load();

  // The reply is the shared bridge's text as it is, one batch of one message: the same bytes
  // the GTK window hands its page.
  auto language = page.call("get_language");
  ASSERT_TRUE(language) << run.transcript();
  EXPECT_EQ(language->batch, R"([{"kind":"reply","id":1.0,"ok":true,"value":""}])");

  auto state = page.call("get_state");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->message["ok"], true) << state->batch;
  EXPECT_EQ(state->message["value"]["launcher_version"], "2.2.0");
  EXPECT_EQ(state->message["value"]["root"], kav::platform::path_text(home_.appdata() / L".kavelnor"));

  auto unknown = page.call("no_such_command");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->batch, R"([{"kind":"reply","id":3.0,"ok":false,"error":"command no_such_command not found"}])");

  // An asynchronous command answers later from its own thread, through the same queue.
  GoodServer server;
  auto ping = page.call("server_ping", {{"address", "127.0.0.1:" + std::to_string(server.port())}});
  ASSERT_TRUE(ping);
  ASSERT_EQ(ping->message["ok"], true) << ping->batch;
  EXPECT_EQ(ping->message["value"]["players"], 3) << ping->batch;
  EXPECT_EQ(ping->message["value"]["max"], 20) << ping->batch;
  EXPECT_TRUE(ping->batch.starts_with(R"([{"kind":"reply","id":4.0,"ok":true,"value":{)")) << ping->batch;
  close_and_expect_clean_end(run, run.main_window());
}

TEST_F(LauncherWindow, OneBatchIsOnItsWayAtATimeAndTheNextWaitsForThePage) {
  LauncherRun run;
  Page page(run);
  page.load();
  std::size_t from = run.event_count();
  for (int id = 1; id <= 3; ++id) page.post({{"id", id}, {"cmd", "get_language"}, {"args", Json::object()}});
  // Without the page's word that it ran the first batch, no second one comes.
  auto first = run.wait_event("message", 1, 30s, &from);
  ASSERT_TRUE(first) << run.transcript();
  EXPECT_FALSE(run.wait_event("message", 1, 1500ms, &from)) << "a second batch came before the first was run";
  std::size_t replies = Json::parse((*first)["text"].get<std::string>()).size();
  while (replies < 3) {
    page.post({{"kind", "delivered"}});
    auto next = run.wait_event("message", 1, 30s, &from);
    ASSERT_TRUE(next) << "replies got lost: " << run.transcript();
    replies += Json::parse((*next)["text"].get<std::string>()).size();
  }
  EXPECT_EQ(replies, 3u);
  page.post({{"kind", "delivered"}});
  close_and_expect_clean_end(run, run.main_window());
}

TEST_F(LauncherWindow, AMalformedOrForeignMessageIsRefusedWithoutHarm) {
  LauncherRun run;
  Page page(run);
  page.load();
  std::size_t from = run.event_count();
  const Json messages[] = {
      "get_state",
      Json::array({1, 2}),
      {{"id", "one"}, {"cmd", "get_state"}},
      {{"id", 5}, {"cmd", 42}},
      {{"id", 6}},
      {{"kind", 7}},
      {{"kind", "unknown"}},
  };
  for (const Json& m : messages) page.post(m);
  // A call from a document of another origin is not answered either.
  run.send({{"op", "post"}, {"source", "https://example.invalid/"},
            {"message", {{"id", 8}, {"cmd", "get_state"}, {"args", Json::object()}}}});
  for (std::size_t i = 0; i < std::size(messages) + 1; ++i) ASSERT_TRUE(run.wait_event("posted", 1, 30s, &from));
  EXPECT_FALSE(run.wait_event("message", 1, 1000ms, &from)) << "a malformed or foreign message was answered";
  // The bridge still works.
  auto state = page.call("get_language");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->message["ok"], true);
  close_and_expect_clean_end(run, run.main_window());
}

// --- the title bar's commands and the resize border ----------------------------------------

TEST_F(LauncherWindow, TheTitleBarsCommandsWorkAndNoOthers) {
  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();

  auto minimized = page.call("native://window/isMinimized");
  ASSERT_TRUE(minimized);
  EXPECT_EQ(minimized->message["value"], false);

  auto r = page.call("native://window/toggleMaximize");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message["ok"], true);
  EXPECT_TRUE(IsZoomed(window));
  r = page.call("native://window/toggleMaximize");
  ASSERT_TRUE(r);
  EXPECT_FALSE(IsZoomed(window));

  // With no button held, there is nothing to drag: the window stays where it is.
  const auto before = window_box(window);
  r = page.call("native://window/startDragging");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message["ok"], true);
  const auto after = window_box(window);
  EXPECT_TRUE(EqualRect(&before.outer, &after.outer));

  for (const char* refused : {"native://window/setSize", "native://window/", "native://window/minimize/x"}) {
    auto answer = page.call(refused);
    ASSERT_TRUE(answer) << refused;
    EXPECT_EQ(answer->message["ok"], false) << refused;
  }
  auto set_size = page.call("native://window/setSize");
  ASSERT_TRUE(set_size);
  EXPECT_EQ(set_size->message["error"], "window command setSize not allowed");

  r = page.call("native://window/minimize");
  ASSERT_TRUE(r);
  EXPECT_TRUE(IsIconic(window));
  minimized = page.call("native://window/isMinimized");
  ASSERT_TRUE(minimized);
  EXPECT_EQ(minimized->message["value"], true);

  // Closing from the title bar ends the program cleanly.
  r = page.call("native://window/close");
  expect_clean_end(run);
}

TEST_F(LauncherWindow, TheResizeBorderAnswersHitTestsAroundThePage) {
  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();
  auto bounds = last_bounds(run);
  ASSERT_TRUE(bounds);
  const auto box = window_box(window);
  const int x0 = box.outer.left, y0 = box.outer.top, x1 = box.outer.right - 1, y1 = box.outer.bottom - 1;
  const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  struct Case {
    int x, y;
    LRESULT hit;
  };
  const Case cases[] = {
      {x0, my, HTLEFT},         {x1, my, HTRIGHT},       {mx, y0, HTTOP},          {mx, y1, HTBOTTOM},
      {x0, y0, HTTOPLEFT},      {x1, y0, HTTOPRIGHT},    {x0, y1, HTBOTTOMLEFT},   {x1, y1, HTBOTTOMRIGHT},
      {mx, my, HTCLIENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit) << c.x << "," << c.y;
    // What the mouse meets there: the window's own border, or the page where the page is.
    POINT p{c.x - box.client.left, c.y - box.client.top};
    const bool on_page = p.x >= bounds->left && p.x < bounds->right && p.y >= bounds->top && p.y < bounds->bottom;
    EXPECT_EQ(on_page, c.hit == HTCLIENT) << c.x << "," << c.y << ": the page covers the border or leaves a gap";
  }
  close_and_expect_clean_end(run, window);
}

// --- drop, visibility, focus, a dying web view ---------------------------------------------

TEST_F(LauncherWindow, FilesDroppedOnThePageReachItWithTheirPaths) {
  LauncherRun run;
  Page page(run);
  page.load();
  using kav::platform::path_from_text;
  using kav::platform::path_text;
  const std::vector<std::string> paths = {
      path_text(home_.root() / path_from_text("J\u00f6rg's Pack.zip")),
      path_text(home_.root() / path_from_text("\u6771\u4eac") / L"skin.png"),  // 東京
      path_text(home_.root() / path_from_text("cape \U0001F389.png")),       // an emoji: a surrogate pair on Windows
  };
  const std::size_t from = page.messages().size();
  page.post({{"kind", "drop"}, {"x", 120}, {"y", 80}}, paths);
  auto drop = page.event("native://drag-drop", from);
  ASSERT_TRUE(drop) << run.transcript();
  EXPECT_EQ((*drop)["payload"]["type"], "drop");
  EXPECT_EQ((*drop)["payload"]["paths"], Json(paths));
  EXPECT_EQ((*drop)["payload"]["position"], Json({{"x", 120}, {"y", 80}}));
  close_and_expect_clean_end(run, run.main_window());
}

// Minimised or hidden, the page stops drawing and hears of it; shown again, it draws again.
void expect_page_follows_its_window(LauncherRun& run, Page& page, HWND window) {
  std::size_t from = run.event_count();
  auto visible_now = [&](bool value) {
    return run.wait_for([value](const Json& e) {
      return e.value("ev", "") == "visible" && e.value("view", 0) == 1 && e.value("value", !value) == value;
    }, 30s, &from);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool visible;
  };
  const Step steps[] = {
      {"minimised", [&] { page.post({{"id", 100}, {"cmd", "native://window/minimize"}, {"args", Json::object()}}); }, false},
      {"restored", [&] { ShowWindow(window, SW_RESTORE); }, true},
      {"hidden after a launch", [&] { ShowWindow(window, SW_HIDE); }, false},
      {"shown again", [&] { ShowWindow(window, SW_SHOW); }, true},
  };
  for (const Step& step : steps) {
    const std::size_t messages = page.messages().size();
    step.act();
    EXPECT_TRUE(visible_now(step.visible)) << step.what << ": the web view was not made " << (step.visible ? "visible" : "invisible")
                                           << "\n" << run.transcript();
    // The page hears of it, and asks whether it is minimised.
    EXPECT_TRUE(page.event("native://resize", messages, 10s)) << step.what << ": no resize event reached the page";
  }
}

TEST_F(LauncherWindow, MinimisedOrHiddenThePageStopsDrawingAndHearsOfIt) {
  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();
  expect_page_follows_its_window(run, page, window);
  close_and_expect_clean_end(run, window);
}

// Windows sends no WM_SHOWWINDOW to a window shown with SW_SHOWNORMAL, as the main window is first
// shown (Wine sends one): the window's own state tells that it shows, then and at every change.
TEST_F(LauncherWindow, WithoutWmShowWindowThePageIsShownFocusedAndFollowsItsWindow) {
  LauncherRun run({.withhold_show_window = true});
  Page page(run);
  page.load();
  HWND window = run.main_window();
  ASSERT_TRUE(run.wait_event("withheld", 0, 10s)) << "the double withheld no WM_SHOWWINDOW\n" << run.transcript();
  ASSERT_TRUE(IsWindowVisible(window));
  std::optional<bool> visible;
  for (const Json& e : run.events())
    if (e.value("ev", "") == "visible" && e.value("view", 0) == 1) visible = e.value("value", false);
  EXPECT_NE(visible, std::optional<bool>(false)) << "the page was hidden in a shown window\n" << run.transcript();
  EXPECT_TRUE(run.wait_event("focus", 1, 10s)) << "the web view was never given the focus\n" << run.transcript();
  expect_page_follows_its_window(run, page, window);
  close_and_expect_clean_end(run, window);
}

TEST_F(LauncherWindow, ThePageHasTheKeyboardFocusWhenTheWindowFirstShows) {
  LauncherRun run;
  auto document = run.wait_event("document", 1, 60s);
  ASSERT_TRUE(document) << run.transcript();
  EXPECT_TRUE(run.wait_event("focus", 1, 10s)) << "the web view was never given the focus\n" << run.transcript();
  close_and_expect_clean_end(run, run.main_window());
}

// A dialog of process `pid` (a message box, a question of the shell's): the window and its
// message, the longest static text in it (its control's number differs by system), else its title
// (a dialog that draws its message itself).
struct Dialog {
  HWND window = nullptr;
  std::string text;
};
std::optional<Dialog> wait_dialog(DWORD pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    struct Search {
      DWORD pid;
      HWND found = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t name[32] = {};
          GetClassNameW(w, name, 32);
          if (owner != s->pid || std::wstring(name) != L"#32770" || !IsWindowVisible(w)) return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      std::wstring longest;
      EnumChildWindows(
          search.found,
          [](HWND w, LPARAM data) -> BOOL {
            wchar_t name[32] = {}, text[1024] = {};
            GetClassNameW(w, name, 32);
            GetWindowTextW(w, text, 1024);
            auto* best = reinterpret_cast<std::wstring*>(data);
            if (_wcsicmp(name, L"Static") == 0 && wcslen(text) > best->size()) *best = text;
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&longest));
      if (longest.empty()) {
        wchar_t title[256] = {};
        GetWindowTextW(search.found, title, 256);
        longest = title;
      }
      const int n = WideCharToMultiByte(CP_UTF8, 0, longest.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string out(static_cast<std::size_t>(n - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, longest.c_str(), -1, out.data(), n, nullptr, nullptr);
      return Dialog{search.found, out};
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A message box of process `pid`: its text, and it is closed with OK. Nothing after `limit`.
std::optional<std::string> answer_message_box(DWORD pid, std::chrono::milliseconds limit) {
  auto box = wait_dialog(pid, limit);
  if (!box) return std::nullopt;
  PostMessageW(box->window, WM_COMMAND, IDOK, 0);
  return box->text;
}

// Without the runtime (here: without any WebView2Loader.dll) the program stops before it makes
// its window, with the start-up message on its standard error and, as a GUI program started from
// Explorer has none, in a message box too.
TEST_F(LauncherWindow, WithoutWebView2ItStopsWithTheStartUpMessageAlsoInAMessageBox) {
  LauncherRun run({.with_double = false});
  const std::string expected = "Kavelnor Launcher konnte nicht starten: WebView2Loader.dll not loaded";
  auto box = answer_message_box(run.process_id(), 60s);
  ASSERT_TRUE(box) << "no message box: " << run.output();
  EXPECT_TRUE(box->starts_with(expected)) << "the box says: " << *box;
  auto status = run.wait_exit(60s);
  ASSERT_TRUE(status) << "the program did not end: " << run.output();
  EXPECT_EQ(*status, 101u);
  EXPECT_TRUE(run.output().starts_with(expected)) << run.output();
}

// A web view that cannot be made, or a bridge that the runtime refuses, ends the program as a
// missing runtime does: with the reason on standard error and in a message box.
TEST_F(LauncherWindow, AWebViewThatCannotBeMadeOrARefusedBridgeEndsWithAMessageBox) {
  struct Case {
    std::string refuse;
    std::string message;
  };
  const Case cases[] = {
      {"controller", "the web view was not made: "},
      {"script", "the bridge was not added to the page: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    LauncherRun run({.refuse = c.refuse});
    auto box = answer_message_box(run.process_id(), 60s);
    ASSERT_TRUE(box) << "no message box\n" << run.transcript();
    EXPECT_TRUE(box->starts_with(c.message)) << "the box says: " << *box;
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "the program did not end\n" << run.transcript();
    EXPECT_EQ(*status, 1u);
    EXPECT_TRUE(run.output().starts_with(c.message)) << run.output();
    EXPECT_TRUE(run.wait_event("refused", 0, 1s)) << "the double refused nothing\n" << run.transcript();
    auto report = run.exit_report();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["faults"], Json::array()) << report->dump();
    EXPECT_EQ((*report)["leaks"], Json::array()) << report->dump();
  }
}

TEST_F(LauncherWindow, ARendererThatEndsIsReplacedOnceAndTheBatchInFlightIsReleased) {
  LauncherRun run;
  Page page(run);
  page.load();
  std::size_t from = run.event_count();
  // A call whose reply is on its way when the renderer goes.
  page.post({{"id", 50}, {"cmd", "get_language"}, {"args", Json::object()}});
  ASSERT_TRUE(run.wait_event("message", 1, 30s, &from));
  run.send({{"op", "process_failed"}, {"kind", 1}});
  auto reloaded = run.wait_for([](const Json& e) { return e.value("ev", "") == "document" && e.value("ok", false); }, 30s, &from);
  ASSERT_TRUE(reloaded) << "the page was not loaded again\n" << run.transcript();
  EXPECT_EQ((*reloaded)["uri"], "app://localhost/index.html");
  // The new page's calls are answered: nothing waits for the old page's word.
  run.send({{"op", "post"}, {"message", {{"kind", "ready"}}}});
  std::size_t batches = run.event_count();
  run.send({{"op", "post"}, {"message", {{"id", 51}, {"cmd", "get_language"}, {"args", Json::object()}}}});
  auto reply = run.wait_for([](const Json& e) {
    return e.value("ev", "") == "message" && e.value("text", "").find(R"("id":51.0)") != std::string::npos;
  }, 30s, &batches);
  EXPECT_TRUE(reply) << "the reload left the queue waiting for the old page\n" << run.transcript();
  close_and_expect_clean_end(run, run.main_window());
}

TEST_F(LauncherWindow, AWebViewWhoseBrowserEndsIsMadeAnewOnceThenTheProgramGivesUpWithAMessage) {
  LauncherRun run;
  Page page(run);
  page.load();
  run.send({{"op", "process_failed"}, {"view", 1}, {"kind", 0}});
  // A new web view in the same window shows the page again.
  auto second = run.wait_event("controller", 2, 30s);
  ASSERT_TRUE(second) << run.transcript();
  EXPECT_EQ((*second)["parent"], (*run.wait_event("controller", 1))["parent"]);
  EXPECT_TRUE(run.wait_event("closed", 1, 10s)) << "the dead web view was not closed";
  Page page2(run, 2);
  page2.load();
  auto language = page2.call("get_language");
  ASSERT_TRUE(language) << run.transcript();
  EXPECT_EQ(language->message["ok"], true);

  // The second time, the program says so and ends, rather than show a blank window.
  run.send({{"op", "process_failed"}, {"view", 2}, {"kind", 1}});
  auto box = answer_message_box(run.process_id(), 30s);
  ASSERT_TRUE(box) << "no message box\n" << run.transcript();
  EXPECT_NE(box->find("could not be shown"), std::string::npos) << *box;
  auto status = run.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);
  auto report = run.exit_report();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["faults"], Json::array()) << report->dump();
  EXPECT_EQ((*report)["leaks"], Json::array()) << report->dump();
}

// --- after a launch ---------------------------------------------------------------------------

// Whether `done` comes true within `limit` (stretched on a busy machine).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + kav::test::scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The test game's stand-in (the tests' javaw.exe), started as the official launcher starts the
// game: its command line names the instance's folder. It runs until its standard input ends, then
// ends by itself, as a game that the player quits.
class StandInGame {
 public:
  StandInGame(const fs::path& folder, const fs::path& instance) {
    const fs::path javaw = folder / L"runtime" / L"bin" / L"javaw.exe";
    fs::create_directories(javaw.parent_path());
    fs::copy_file(kav::test::quick_program(), javaw);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE input = nullptr;
    if (!CreatePipe(&input, &input_, &inherit, 0)) throw std::runtime_error("no pipe");
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = CreateFileW((folder / L"game-output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = input;
    info.hStdOutput = out;
    info.hStdError = out;
    std::wstring line = L"\"" + javaw.wstring() + L"\" -Xmx512M --gameDir \"" + instance.wstring() + L"\"";
    kav::test::ScopedEnv until_eof("KAV_ECHO_UNTIL_EOF", "1");
    PROCESS_INFORMATION process{};
    const BOOL ok = CreateProcessW(javaw.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &info, &process);
    CloseHandle(input);
    CloseHandle(out);
    if (!ok) throw std::runtime_error("the game's stand-in did not start: error " + std::to_string(GetLastError()));
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~StandInGame() {
    quit();
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  StandInGame(const StandInGame&) = delete;
  StandInGame& operator=(const StandInGame&) = delete;

  // The player quits the game; whether it has ended within `limit`.
  bool quit(std::chrono::milliseconds limit = 0ms) {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
    return WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE process_ = nullptr;
};

struct AfterLaunchCase {
  const char* name;
  const char* setting;  // the after-launch setting
  bool clean;           // the game's log ends as a game ends that the player quit
  // While the game runs the window is
  bool hidden, minimised;
  // and at the game's end the program ends (else the window comes back).
  bool program_ends;
};

// A stand-in for the official launcher (one that ends at once) where this system's programs go.
// Wine gives every process it starts the program-files folder of its registry, whatever the
// starting process's environment says, so it goes into the folder of the tests' own Wine prefix;
// the tests that run at once share it.
void install_official_launcher_stand_in() {
  const auto programs = kav::platform::env_var("ProgramFiles");
  ASSERT_TRUE(programs);
  const fs::path folder = kav::platform::path_from_text(*programs) / L"Minecraft Launcher";
  const fs::path program = folder / L"MinecraftLauncher.exe";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (!fs::exists(program)) {
    // Whole or not at all: a test process beside this one may start it at any moment.
    const fs::path part = folder / (L"MinecraftLauncher." + std::to_wstring(GetCurrentProcessId()) + L".part");
    fs::copy_file(kav::test::quick_program(), part, fs::copy_options::overwrite_existing, ignored);
    if (!MoveFileExW(part.c_str(), program.c_str(), 0)) fs::remove(part, ignored);
  }
  ASSERT_TRUE(fs::exists(program));
}

class AfterALaunch : public LauncherWindow, public ::testing::WithParamInterface<AfterLaunchCase> {};

// A launch through the official launcher (a stand-in that ends at once), then the game's stand-in
// started as that launcher would: the program's own watcher finds the game, and the window goes
// as the setting says; when the game ends, the window comes back, or the program ends after a
// clean end where the setting says so.
TEST_P(AfterALaunch, TheWindowGoesWhileTheGameRunsAndComesBackOrTheProgramEnds) {
  const AfterLaunchCase& c = GetParam();
  const std::string mc = "1.21.4";
  const auto record = kav::test::installed_record(mc);
  kav::test::install_instance(record);
  kav::test::write_text(kav::install::fabric_cache_dir() /
                            kav::platform::path_from_text("fabric-loader-" + record.fabric_loader + "-" + mc + ".json"),
                        Json{{"id", "fabric-loader-" + record.fabric_loader + "-" + mc}, {"inheritsFrom", mc}}.dump());
  kav::core::Settings settings = kav::core::default_settings();
  settings.start_mode = "official";
  settings.auto_update = false;
  settings.after_launch = c.setting;
  ASSERT_TRUE(kav::core::save_settings(settings));
  ASSERT_NO_FATAL_FAILURE(install_official_launcher_stand_in());
  kav::test::TempDir programs;

  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();
  auto launched = page.call("launch", {{"mc", mc}}, 60s);
  ASSERT_TRUE(launched) << run.transcript();
  ASSERT_EQ(launched->message["ok"], true) << launched->batch;
  EXPECT_EQ(launched->message["value"], "official");

  std::size_t from = page.messages().size();
  std::size_t visible = run.event_count();
  StandInGame game(programs.path(), kav::core::instance_dir(mc));
  auto start = page.event("game-start", from, 60s);
  ASSERT_TRUE(start) << "the watcher did not find the game\n" << run.transcript();
  EXPECT_EQ((*start)["payload"]["mc"], mc);
  auto window_is = [&](bool hidden, bool minimised) {
    return eventually([&] { return !IsWindowVisible(window) == hidden && (IsIconic(window) != FALSE) == minimised; }, 10s);
  };
  if (c.hidden || c.minimised) {
    EXPECT_TRUE(window_is(c.hidden, c.minimised)) << "visible " << IsWindowVisible(window) << ", minimised " << IsIconic(window);
    auto hidden_view = [](const Json& e) { return e.value("ev", "") == "visible" && e.value("value", true) == false; };
    EXPECT_TRUE(run.wait_for(hidden_view, kav::test::scaled(10s), &visible)) << "the page went on drawing\n" << run.transcript();
  } else {
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(IsWindowVisible(window) && !IsIconic(window)) << "the window went though the setting keeps it";
  }

  // The game writes its log and ends by itself.
  std::string log = "[12:00:00] [main/INFO]: Loading Minecraft 1.21.4\n";
  if (c.clean) log += "[12:00:09] [Render thread/INFO]: Stopping!\n";
  kav::test::write_text(kav::core::instance_dir(mc) / L"logs" / L"latest.log", log);
  from = page.messages().size();
  ASSERT_TRUE(game.quit(30s));
  if (c.program_ends) {
    expect_clean_end(run);
    return;
  }
  auto exit = page.event("game-exit", from, 60s);
  ASSERT_TRUE(exit) << run.transcript();
  EXPECT_EQ((*exit)["payload"]["crashed"], !c.clean);
  EXPECT_TRUE(window_is(false, false)) << "the window did not come back";
  close_and_expect_clean_end(run, window);
}

INSTANTIATE_TEST_SUITE_P(
    AsTheSettingSays, AfterALaunch,
    ::testing::Values(AfterLaunchCase{"Minimise", "minimize", true, false, true, false},
                      AfterLaunchCase{"CloseAfterACleanEnd", "close", true, true, false, true},
                      AfterLaunchCase{"CloseButTheGameCrashed", "close", false, true, false, false},
                      AfterLaunchCase{"Keep", "keep", true, false, false, false}),
    [](const ::testing::TestParamInfo<AfterLaunchCase>& info) { return std::string(info.param.name); });

// --- removing a version ---------------------------------------------------------------------

// The recycle bin works on a command's own thread: the window goes on answering while it works and
// while it asks, its question belongs to the launcher's window, and the call answers when it is
// done. Wine keeps its recycle bin below XDG_DATA_HOME (a Linux path); where none can be made, the
// shell asks before it deletes for good, as Windows asks of a folder too big for the bin.
TEST_F(LauncherWindow, RemovingAVersionAsksFromItsOwnThreadInFrontOfTheWindowAndAnswersWhenDone) {
  const std::string mc = "1.21.4";
  kav::test::install_instance(kav::test::installed_record(mc));
  const fs::path folder = kav::core::instance_dir(mc);
  ASSERT_TRUE(fs::is_directory(folder));
  kav::test::ScopedEnv no_recycle_bin("XDG_DATA_HOME", "/proc/kavelnor-no-recycle-bin");
  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();
  page.post({{"id", 300}, {"cmd", "remove_instance"}, {"args", {{"mc", mc}}}});
  auto question = wait_dialog(run.process_id(), 60s);
  ASSERT_TRUE(question) << "the recycle bin asked nothing\n" << run.transcript();
  EXPECT_EQ(GetWindow(question->window, GW_OWNER), window) << "the question is no window's of the launcher";

  // While the question is open, the window answers; the removal has not yet.
  auto language = page.call("get_language");
  ASSERT_TRUE(language) << "the window stood still while the recycle bin asked\n" << run.transcript();
  EXPECT_EQ(language->message["ok"], true);
  EXPECT_FALSE(page.reply(300, 200ms)) << "the removal answered before the player did";
  EXPECT_TRUE(fs::is_directory(folder));

  PostMessageW(question->window, WM_COMMAND, IDYES, 0);
  auto removed = page.reply(300, 60s);
  ASSERT_TRUE(removed) << run.transcript();
  EXPECT_EQ((*removed)["ok"], true) << removed->dump();
  EXPECT_FALSE(fs::exists(folder));
  close_and_expect_clean_end(run, window);
}

// --- the Microsoft sign-in window -------------------------------------------------------------

// The proxy of every HTTPS request of the program (libcurl takes it from https_proxy), on
// loopback: it keeps each request's first line and refuses it, so no request goes further.
class RefusingProxy {
 public:
  RefusingProxy() : peer_([this](kav::test::TcpConnection& c) { serve(c); }) {}
  std::uint16_t port() const { return peer_.port(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(kav::test::TcpConnection& c) {
    std::string head;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
      auto byte = c.read(1);
      if (!byte) return;
      head += *byte;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    c.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  kav::test::TcpPeer peer_;  // last: its connections end before the list goes
};

constexpr std::string_view authorize_start =
    "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize?client_id=" KAV_TEST_CLIENT_ID "&";
constexpr std::string_view redirect_address = "https://login.microsoftonline.com/common/oauth2/nativeclient";

struct SigninWindow {
  int view = 0;
  HWND window = nullptr;
  Json controller;
  std::string authorize;  // the first address it was sent to
  std::string state;      // that address's state
};

// The next sign-in window the program opens from event `*from` on: its web view and first address.
std::optional<SigninWindow> next_signin_window(LauncherRun& run, std::size_t* from) {
  auto controller = run.wait_for([](const Json& e) { return e.value("ev", "") == "controller" && e.value("view", 0) > 1; }, 60s, from);
  if (!controller) return std::nullopt;
  SigninWindow w;
  w.view = (*controller)["view"];
  w.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>((*controller)["parent"].get<std::uint64_t>()));
  w.controller = *controller;
  std::size_t at = *from;
  auto first = run.wait_event("navigation", w.view, 30s, &at);
  if (!first) return std::nullopt;
  w.authorize = (*first)["uri"];
  const auto state = w.authorize.find("&state=");
  if (state != std::string::npos) w.state = w.authorize.substr(state + 7);
  return w;
}

// The launcher in German, whatever the system's language: its messages are the texts as written.
void speak_german() {
  kav::core::Settings settings = kav::core::default_settings();
  settings.language = "de";
  ASSERT_TRUE(kav::core::save_settings(settings));
}

TEST_F(LauncherWindow, TheSignInWindowIsPrivateUnbridgedAndShowsOnlyMicrosoftsPagesUntilItCatchesTheCode) {
  ASSERT_NO_FATAL_FAILURE(speak_german());
  RefusingProxy proxy;
  kav::test::ScopedEnv through_proxy("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  kav::test::ScopedEnv for_every_host("no_proxy", "");
  LauncherRun run({.test_client_id = true});
  Page page(run);
  page.load();
  HWND main = run.main_window();
  std::size_t from = run.event_count();
  page.post({{"id", 101}, {"cmd", "login"}, {"args", Json::object()}});
  auto w = next_signin_window(run, &from);
  ASSERT_TRUE(w) << run.transcript();

  // A window of its own beside the main window, in a profile of its own kept in memory only.
  EXPECT_EQ(w->controller["profile"], "signin");
  EXPECT_EQ(w->controller["in_private"], true);
  EXPECT_NE(w->window, main);
  EXPECT_EQ(GetParent(w->window), nullptr);
  EXPECT_TRUE(IsWindowVisible(w->window));
  EXPECT_EQ(window_text(w->window), "Mit Microsoft anmelden");
  // Its first page is Microsoft's, with this build's client id, and passes the filter.
  EXPECT_TRUE(w->authorize.starts_with(authorize_start)) << w->authorize;
  EXPECT_EQ(w->state.size(), 22u) << w->authorize;

  // No bridge: the page's messages are off and reach nothing, and no script is put in its pages.
  std::size_t at = from;
  auto messages_off = run.wait_for([&](const Json& e) {
    return e.value("ev", "") == "setting" && e.value("view", 0) == w->view && e.value("name", "") == "IsWebMessageEnabled";
  }, kav::test::scaled(10s), &at);
  ASSERT_TRUE(messages_off) << run.transcript();
  EXPECT_EQ((*messages_off)["value"], false);
  run.send({{"op", "post"}, {"view", w->view}, {"message", {{"id", 102}, {"cmd", "get_state"}, {"args", Json::object()}}}});
  EXPECT_TRUE(run.wait_event("post_refused", w->view, kav::test::scaled(10s), &at)) << run.transcript();
  for (const Json& e : run.events())
    EXPECT_FALSE(e.value("ev", "") == "script" && e.value("view", 0) == w->view) << e.dump();
  // No pop-ups.
  run.send({{"op", "new_window"}, {"view", w->view}, {"uri", "https://login.live.com/popup"}});
  auto popup = run.wait_event("new_window", w->view, kav::test::scaled(10s), &at);
  ASSERT_TRUE(popup);
  EXPECT_EQ((*popup)["opened"], false);

  // Every navigation goes through the filter: the page's own, its frames' and the server's
  // redirects.
  struct Case {
    Json op;
    std::string uri;  // the navigation that is judged
    bool allowed;
  };
  const Case cases[] = {
      {{{"uri", "https://login.live.com/oauth20_authorize.srf"}}, "https://login.live.com/oauth20_authorize.srf", true},
      {{{"uri", "https://example.invalid/"}}, "https://example.invalid/", false},
      {{{"uri", "http://login.live.com/"}}, "http://login.live.com/", false},
      {{{"uri", "https://login.live.com:8443/"}}, "https://login.live.com:8443/", false},
      {{{"uri", "https://account.live.com/"}, {"redirects", {"https://example.invalid/next"}}}, "https://example.invalid/next", false},
      {{{"uri", "https://example.invalid/frame"}, {"frame", true}}, "https://example.invalid/frame", false},
      {{{"uri", "https://login.microsoftonline.com/frame"}, {"frame", true}}, "https://login.microsoftonline.com/frame", true},
  };
  for (const Case& c : cases) {
    Json op = c.op;
    op["op"] = "navigate";
    op["view"] = w->view;
    run.send(op);
    auto judged = run.wait_for([&](const Json& e) {
      return e.value("ev", "") == "navigation" && e.value("view", 0) == w->view && e.value("uri", "") == c.uri;
    }, kav::test::scaled(10s), &at);
    ASSERT_TRUE(judged) << c.uri << "\n" << run.transcript();
    EXPECT_EQ((*judged)["cancelled"], !c.allowed) << c.uri;
  }

  // The redirect with the code, from Microsoft's server: caught and never loaded. Its state is
  // not this sign-in's, so the sign-in ends with that message and the window goes.
  const std::string wrong = std::string(redirect_address) + "?code=M.C1&state=" + w->state + "x";
  run.send({{"op", "navigate"}, {"view", w->view}, {"uri", "https://login.live.com/ppsecure/post.srf"}, {"redirects", {wrong}}});
  auto navigation_to = [&](const std::string& uri) {
    return run.wait_for([&](const Json& e) { return e.value("ev", "") == "navigation" && e.value("uri", "") == uri; },
                        kav::test::scaled(10s), &at);
  };
  auto caught = navigation_to(wrong);
  ASSERT_TRUE(caught) << run.transcript();
  EXPECT_EQ((*caught)["cancelled"], true);
  EXPECT_EQ((*caught)["redirected"], true);
  auto refused = page.reply(101);
  ASSERT_TRUE(refused) << run.transcript();
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["error"], "Anmeldung ungültig");
  EXPECT_TRUE(run.wait_event("closed", w->view, kav::test::scaled(10s))) << "the sign-in window's web view was not closed";
  EXPECT_TRUE(eventually([&] { return !IsWindow(w->window); }, 10s)) << "the sign-in window stayed";

  // The next sign-in, with the right state, as the page's script reaches the redirect: the code
  // is caught and exchanged for tokens at Microsoft, which here is the proxy's refusal.
  page.post({{"id", 103}, {"cmd", "login"}, {"args", Json::object()}});
  auto second = next_signin_window(run, &from);
  ASSERT_TRUE(second) << run.transcript();
  ASSERT_NE(second->state, w->state);
  const std::string right = std::string(redirect_address) + "?code=M.C2&state=" + second->state;
  at = from;
  run.send({{"op", "navigate"}, {"view", second->view}, {"uri", right}});
  caught = navigation_to(right);
  ASSERT_TRUE(caught) << run.transcript();
  EXPECT_EQ((*caught)["cancelled"], true);
  auto exchanged = page.reply(103, 60s);
  ASSERT_TRUE(exchanged) << run.transcript();
  EXPECT_EQ((*exchanged)["ok"], false);
  const std::string token_request = "CONNECT login.microsoftonline.com:443 ";
  const auto requests = proxy.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) { return r.starts_with(token_request); }), 1)
      << "the code was not exchanged once: " << testing::PrintToString(requests) << "\n" << (*exchanged).dump();
  EXPECT_TRUE(eventually([&] { return !IsWindow(second->window); }, 10s)) << "the sign-in window stayed";
  for (const Json& e : run.events())
    EXPECT_FALSE(e.value("ev", "") == "document" && e.value("uri", "").starts_with(redirect_address)) << "the redirect was loaded";
  close_and_expect_clean_end(run, main);
}

TEST_F(LauncherWindow, ClosingTheSignInWindowCancelsTheSignInAndASecondOneInTheSameSecondIsRefused) {
  ASSERT_NO_FATAL_FAILURE(speak_german());
  LauncherRun run({.test_client_id = true});
  Page page(run);
  page.load();
  HWND main = run.main_window();
  std::size_t from = run.event_count();
  // The window's name is made of the second it opens in: two sign-ins asked for at once are one
  // window and one refusal. Asked for just after a whole second, both fall in that second but on
  // a machine slow beyond reason; then both windows are closed and it is tried again.
  double id = 200;
  std::optional<Json> refusal;
  for (int attempt = 0; attempt < 3 && !refusal; ++attempt) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(1s - (now - std::chrono::duration_cast<std::chrono::seconds>(now)) + 20ms);
    const double a = ++id, b = ++id;
    page.post({{"id", a}, {"cmd", "login"}, {"args", Json::object()}});
    page.post({{"id", b}, {"cmd", "login"}, {"args", Json::object()}});
    // The refusal comes at once; the other call waits for its window.
    std::optional<Json> first;
    for (const auto end = std::chrono::steady_clock::now() + kav::test::scaled(20s); !first && std::chrono::steady_clock::now() < end;)
      for (const double call : {a, b})
        if (!first) first = page.reply(call, 100ms);
    if (first && first->value("error", "").starts_with("Anmeldefenster: ")) {
      refusal = first;
      break;
    }
    for (const Json& e : run.events())
      if (e.value("ev", "") == "controller" && e.value("view", 0) > 1)
        PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(e["parent"].get<std::uint64_t>())), WM_CLOSE, 0, 0);
    ASSERT_TRUE(page.reply(a) && page.reply(b)) << run.transcript();
    from = run.event_count();
  }
  ASSERT_TRUE(refusal) << run.transcript();
  EXPECT_NE(refusal->value("error", "").find("already open"), std::string::npos) << refusal->dump();
  const double open_call = (*refusal)["id"].get<double>() == id ? id - 1 : id;
  auto w = next_signin_window(run, &from);
  ASSERT_TRUE(w) << run.transcript();
  EXPECT_FALSE(run.wait_for([](const Json& e) { return e.value("ev", "") == "controller" && e.value("view", 0) > 1; }, 1s, &from))
      << "a second sign-in window opened";

  // The player closes the window: the sign-in ends with its message, the launcher goes on.
  PostMessageW(w->window, WM_CLOSE, 0, 0);
  auto cancelled = page.reply(open_call);
  ASSERT_TRUE(cancelled) << run.transcript();
  EXPECT_EQ((*cancelled)["ok"], false);
  EXPECT_EQ((*cancelled)["error"], "Anmeldung abgebrochen");
  EXPECT_TRUE(run.wait_event("closed", w->view, kav::test::scaled(10s))) << "the sign-in window's web view was not closed";
  auto language = page.call("get_language");
  ASSERT_TRUE(language);
  EXPECT_EQ(language->message["ok"], true);
  close_and_expect_clean_end(run, main);
}

// A sign-in page whose browser or renderer ends shows nothing more: its window closes, and the
// sign-in ends as when the player closes it.
TEST_F(LauncherWindow, ASignInWindowWhoseWebViewEndsClosesAndCancelsTheSignIn) {
  ASSERT_NO_FATAL_FAILURE(speak_german());
  LauncherRun run({.test_client_id = true});
  Page page(run);
  page.load();
  HWND main = run.main_window();
  std::size_t from = run.event_count();
  struct Case {
    const char* what;
    int kind;
  };
  // WebView2's kinds: the browser process exited, a renderer exited.
  const Case cases[] = {{"browser", 0}, {"renderer", 1}};
  double id = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.post({{"id", ++id}, {"cmd", "login"}, {"args", Json::object()}});
    auto w = next_signin_window(run, &from);
    ASSERT_TRUE(w) << run.transcript();
    run.send({{"op", "process_failed"}, {"view", w->view}, {"kind", c.kind}});
    auto cancelled = page.reply(id);
    ASSERT_TRUE(cancelled) << run.transcript();
    EXPECT_EQ((*cancelled)["ok"], false);
    EXPECT_EQ((*cancelled)["error"], "Anmeldung abgebrochen");
    EXPECT_TRUE(eventually([&] { return !IsWindow(w->window); }, 10s)) << "the sign-in window stayed";
    EXPECT_TRUE(run.wait_event("closed", w->view, kav::test::scaled(10s))) << "its web view was not closed";
  }
  // The launcher's own page goes on.
  auto language = page.call("get_language");
  ASSERT_TRUE(language);
  EXPECT_EQ(language->message["ok"], true);
  close_and_expect_clean_end(run, main);
}

}  // namespace
