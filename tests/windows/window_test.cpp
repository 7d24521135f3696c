// The Windows program's window, run for real under Wine: kavelnor-launcher.exe as built, with the
// WebView2 test double beside a copy of it, in a private home. The double plays the page: it
// loads what the window navigates to through the window's own schemes, posts what a test asks
// as the bridge script would, and reports what the window does to its web views.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/tcp_peer.h"
#include "launcher_driver.h"
#include "platform/bridge_script.h"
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
  EXPECT_EQ(state->message["value"]["root"], (home_.appdata() / ".kavelnor").string());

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
  const std::vector<std::string> paths = {
      (home_.root() / "Jörg's Pack.zip").string(),
      (home_.root() / "\xE6\x9D\xB1\xE4\xBA\xAC" / "skin.png").string(),  // 東京
      (home_.root() / "cape \xF0\x9F\x8E\x89.png").string(),                // an emoji: a surrogate pair on Windows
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

TEST_F(LauncherWindow, MinimisedOrHiddenThePageStopsDrawingAndHearsOfIt) {
  LauncherRun run;
  Page page(run);
  page.load();
  HWND window = run.main_window();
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
  close_and_expect_clean_end(run, window);
}

TEST_F(LauncherWindow, ThePageHasTheKeyboardFocusWhenTheWindowFirstShows) {
  LauncherRun run;
  auto document = run.wait_event("document", 1, 60s);
  ASSERT_TRUE(document) << run.transcript();
  EXPECT_TRUE(run.wait_event("focus", 1, 10s)) << "the web view was never given the focus\n" << run.transcript();
  close_and_expect_clean_end(run, run.main_window());
}

// A message box of process `pid`: its text, and it is closed with OK. Nothing after `limit`.
std::optional<std::string> answer_message_box(DWORD pid, std::chrono::milliseconds limit) {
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
          if (owner != s->pid || std::wstring(name) != L"#32770") return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      // The message is the box's longest static text (its control's number differs by system).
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
      if (!longest.empty()) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, longest.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(n - 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, longest.c_str(), -1, out.data(), n, nullptr, nullptr);
        PostMessageW(search.found, WM_COMMAND, IDOK, 0);
        return out;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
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

}  // namespace
