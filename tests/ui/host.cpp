// The UI test host: serves the launcher's embedded web UI on loopback with the window's Content-Security-Policy
// and answers window.native through the real dispatcher and command table. Because that policy
// allows no fetch, the injected bridge talks to the host by loading scripts from the page's own
// origin (each reply is one JSON value handed to a bridge function), and events arrive by long
// polling the same way.
//
//   kavelnor-ui-host --home DIR [--map HOST=127.0.0.1:PORT]... [--ca FILE] [--trust-key KEY] [--account NAME]
//
// --home is the user's folder (APPDATA, USERPROFILE and HOME point there, so the launcher home is
// DIR/.kavelnor); --map and --ca send the product's HTTPS requests to fake servers (all others
// go to a closed loopback port); --trust-key is
// the minisign public key those fakes sign the catalog and the news with; --account stores a signed-in
// Microsoft account of that player name through the real account store. The host prints
// "http://127.0.0.1:PORT/" once it listens. Besides the page it answers, for the test driver:
//   GET /__host/calls      every command call so far, [{cmd, args}] in arrival order
//   GET /__host/window     {maximized, minimized, closed, drags, toggles}
//   GET /__host/commands   the names in the command table
//   GET /__host/vendor     the vendor's host name as the build fills it in
//   POST /__host/minimized body "true"/"false": what isMinimized answers from now on
//   POST /__host/emit      body {event, payload}: an event as the window sends it (such as the
//                          "native://drag-drop" events of files dragged onto the window)
// SIGTERM ends the host: it stops serving, runs the sanitizers' leak check (in a sanitizer build)
// and exits with 0, or with the sanitizer's status on a report. The test driver fails a test on any
// report (tests/ui/harness.mjs).
// The bridge's assetUrl points at /__asset/<path>, answered by the window's asset handler for
// "asset://localhost/<path>", scope check included.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/store.h"
#include "build_config.h"
#include "core/json.h"
#include "core/paths.h"
#include "platform/native_path.h"
#include "play/watch_loop.h"
#include "core/signed.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/embedded.h"
#include "shell/events.h"
#include "shell/setup.h"
#include "shell/state.h"
#include "shell/web_assets.h"
#include "ui_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KAV_UI_HOST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KAV_UI_HOST_LEAK_CHECK 1
#endif
#endif

namespace {

using kav::Json;
namespace fs = std::filesystem;

// Events in the order they were sent, kept for the long poll.
class EventQueue final : public kav::shell::EventSink {
 public:
  void emit(const std::string& event, const kav::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(kav::OrderedJson{{"seq", ++seq_}, {"event", event}, {"payload", payload}});
    changed_.notify_all();
  }
  // The events after `after`, waiting up to `wait` for the first one; a negative `after` asks only
  // for the current position, so a page that loads later never sees earlier events.
  kav::OrderedJson after(long long after, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    kav::OrderedJson out = kav::OrderedJson::array();
    if (after < 0) return kav::OrderedJson{{"events", out}, {"seq", seq_}};
    changed_.wait_for(lock, wait, [&] { return seq_ > after || closed_; });
    for (const kav::OrderedJson& e : events_)
      if (e["seq"].get<long long>() > after) out.push_back(e);
    return kav::OrderedJson{{"events", out}, {"seq", seq_}};
  }
  // Ends every wait at once: the host is about to stop.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<kav::OrderedJson> events_;
  long long seq_ = 0;
  bool closed_ = false;
};

struct WindowState {
  std::mutex mutex;
  bool maximized = false;
  bool minimized = false;
  bool closed = false;
  int drags = 0;
  int toggles = 0;
};

// The game watcher's view of the application: this host's state and events, and the window
// operations recorded like the bridge's.
class WatcherHost final : public kav::play::GameHost {
 public:
  WatcherHost(kav::shell::AppState& state, kav::shell::EventSink& events, WindowState& window)
      : state_(state), events_(events), window_(window) {}
  kav::shell::AppState& state() override { return state_; }
  kav::shell::EventSink& events() override { return events_; }
  bool has_main_window() override { return true; }
  void hide_main_window() override {}
  void minimize_main_window() override {
    std::lock_guard lock(window_.mutex);
    window_.minimized = true;
  }
  void restore_main_window() override {
    std::lock_guard lock(window_.mutex);
    window_.minimized = false;
  }
  void exit(int) override {
    std::lock_guard lock(window_.mutex);
    window_.closed = true;
  }

 private:
  kav::shell::AppState& state_;
  kav::shell::EventSink& events_;
  WindowState& window_;
};

struct Options {
  fs::path home;
  std::vector<std::string> maps;
  std::optional<fs::path> ca;
  std::vector<std::string> keys;
  std::optional<std::string> account;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "kavelnor-ui-host: " << why
            << "\nusage: kavelnor-ui-host --home DIR [--map HOST=127.0.0.1:PORT]... [--ca FILE] [--trust-key KEY]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--home") o.home = value();
    else if (a == "--map") o.maps.push_back(value());
    else if (a == "--ca") o.ca = kav::platform::path_from_text(value());
    else if (a == "--trust-key") o.keys.push_back(value());
    else if (a == "--account") o.account = value();
    else usage("unknown option " + a);
  }
  if (o.home.empty() || !o.home.is_absolute()) usage("--home must be an absolute folder");
  return o;
}

void point_home_at(const fs::path& home) {
  fs::create_directories(home);
  for (const char* name : {"APPDATA", "USERPROFILE", "HOME"}) setenv(name, home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

std::string query_json(const std::string& text) {
  // JSON as a script argument: escape the two line separators that a script source must not hold raw.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) out += "\\u2028", i += 2;
    else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) out += "\\u2029", i += 2;
    else out += text[i];
  }
  return out;
}

std::string script_call(const std::string& function, const kav::OrderedJson& argument) {
  return "window." + function + "(" +
         query_json(kav::to_text(argument)) + ");\n";
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM is taken by one thread (below), so it is blocked before any thread starts.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  Options opt = parse(argc, argv);
  point_home_at(opt.home);
  if (!kav::uitest::set_remote_hook(opt.maps, opt.ca)) usage("--map wants HOST=127.0.0.1:PORT and --ca a readable PEM file");

  if (!opt.keys.empty()) kav::core::set_public_keys_for_tests(opt.keys);
  if (opt.account) {
    kav::accounts::Account a{"0123456789abcdef0123456789abcdef", *opt.account, "2535400000000000", "refresh-token",
                             "minecraft-token", 4102444800, std::nullopt};
    if (!kav::accounts::save_accounts({a})) usage("--account: the account store cannot be written");
  }
  const std::string csp = kav::shell::content_security_policy();

  kav::shell::AppState state;
  EventQueue events;
  kav::shell::Context context{&state, &events};
  std::mutex dispatch_mutex;  // synchronous commands run one after the other, as on the main thread
  std::mutex log_mutex;
  Json calls = Json::array();
  WindowState window;
  // The program's own start-up step, with the page served here instead of a window: it applies the
  // stored language to the native side's messages, removes leftover start files and starts the
  // watcher for the life of the host.
  WatcherHost watcher_host(state, events, window);
  if (auto started = kav::shell::setup(
          kav::shell::generate_context(), [](const kav::platform::MainWindow&) -> std::expected<void, std::string> { return {}; },
          [&watcher_host] { kav::play::start_watcher_thread(watcher_host); });
      !started) {
    std::cerr << "kavelnor-ui-host: " << started.error() << "\n";
    return 1;
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };

  auto no_store = [](httplib::Response& res) { res.set_header("Cache-Control", "no-store"); };

  server.Get("/__native.js", [&](const httplib::Request&, httplib::Response& res) {
    no_store(res);
    res.set_header("Content-Security-Policy", csp);
    res.set_content(kav::uitest::bridge_script(), "text/javascript; charset=utf-8");
  });

  // Long arguments arrive in pieces before their call (an address holds at most a few KiB).
  std::mutex pieces_mutex;
  std::map<std::string, std::string> pieces;
  server.Get("/__native/piece", [&](const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    std::lock_guard lock(pieces_mutex);
    pieces[req.get_param_value("key")] += req.get_param_value("data");
    res.set_content("", "text/javascript; charset=utf-8");
  });

  server.Get("/__native/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    const std::string id = req.get_param_value("id");
    const std::string cmd = req.get_param_value("cmd");
    std::string args_text = req.get_param_value("args");
    if (req.has_param("pieces")) {
      std::lock_guard lock(pieces_mutex);
      args_text = std::move(pieces[req.get_param_value("pieces")]);
      pieces.erase(req.get_param_value("pieces"));
    }
    Json args = Json::parse(args_text, nullptr, false);
    if (args.is_discarded()) args = Json::object();
    {
      std::lock_guard lock(log_mutex);
      calls.push_back(Json{{"cmd", cmd}, {"args", args}});
    }
    auto promise = std::make_shared<std::promise<kav::shell::Result>>();
    auto reply = promise->get_future();
    bool handled;
    {
      std::lock_guard lock(dispatch_mutex);
      handled = kav::shell::dispatch_command(kav::shell::command_table(), context, cmd, args,
                                             [promise](kav::shell::Result r) { promise->set_value(std::move(r)); });
    }
    kav::OrderedJson answer;
    if (!handled) {
      answer = kav::OrderedJson{{"id", std::stoll(id)}, {"ok", false}, {"value", kav::shell::command_not_found_message(cmd)}};
    } else {
      auto r = reply.get();
      if (r) answer = kav::OrderedJson{{"id", std::stoll(id)}, {"ok", true}, {"value", *r}};
      else answer = kav::OrderedJson{{"id", std::stoll(id)}, {"ok", false}, {"value", r.error()}};
    }
    res.set_content(script_call("__nativeReply", answer), "text/javascript; charset=utf-8");
  });

  server.Get("/__native/events", [&](const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    long long after = std::atoll(req.get_param_value("after").c_str());
    kav::OrderedJson list = events.after(after, std::chrono::milliseconds(15000));
    res.set_content(script_call("__nativeEvents", list), "text/javascript; charset=utf-8");
  });

  server.Get("/__native/window", [&](const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    const std::string id = req.get_param_value("id");
    const std::string op = req.get_param_value("op");
    Json value = nullptr;
    {
      std::lock_guard lock(window.mutex);
      if (op == "minimize") window.minimized = true;
      else if (op == "toggleMaximize") window.maximized = !window.maximized, ++window.toggles;
      else if (op == "close") window.closed = true;
      else if (op == "startDragging") ++window.drags;
      else if (op == "isMinimized") value = window.minimized;
    }
    res.set_content(script_call("__nativeReply", Json{{"id", std::stoll(id)}, {"ok", true}, {"value", value}}),
                    "text/javascript; charset=utf-8");
  });

  server.Get("/__host/calls", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(log_mutex);
    res.set_content(calls.dump(), "application/json");
  });
  server.Get("/__host/window", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(window.mutex);
    res.set_content(Json{{"maximized", window.maximized}, {"minimized", window.minimized}, {"closed", window.closed},
                         {"drags", window.drags}, {"toggles", window.toggles}}.dump(),
                    "application/json");
  });
  server.Post("/__host/minimized", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(window.mutex);
      window.minimized = req.body == "true";
    }
    events.emit("native://resize", Json{{"width", 1240}, {"height", 760}});
    res.set_content("null", "application/json");
  });
  server.Post("/__host/emit", [&](const httplib::Request& req, httplib::Response& res) {
    kav::OrderedJson body = kav::OrderedJson::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.contains("event") || !body["event"].is_string()) {
      res.status = 400;
      return;
    }
    events.emit(body["event"].get<std::string>(), body.value("payload", kav::OrderedJson(nullptr)));
    res.set_content("null", "application/json");
  });
  server.Get(R"(/__asset/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    // The target as sent, still percent-encoded, exactly as the window's handler gets its URL.
    const std::string prefix = "/__asset/";
    std::string target = req.target.substr(0, req.target.find('?'));
    auto web = kav::shell::serve_asset(kav::core::instances_dir(), csp, std::string(kav::shell::asset_origin) + "/" +
                                                                          target.substr(prefix.size()));
    no_store(res);
    for (const auto& [name, value] : web.headers) res.set_header(name, value);
    res.status = web.status;
    res.set_content(web.body, web.mime.empty() ? "text/plain" : web.mime);
  });
  server.Get("/__host/vendor", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json(kav::build::vendor_host).dump(), "application/json");
  });
  server.Get("/__host/commands", [&](const httplib::Request&, httplib::Response& res) {
    Json names = Json::array();
    for (const auto& c : kav::shell::command_table()) names.push_back(c.name);
    res.set_content(names.dump(), "application/json");
  });

  // The page itself: the embedded UI files exactly as the window serves them under app://localhost/,
  // headers included; index.html gets the bridge as its first script.
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    auto web = kav::shell::serve_app(kav::shell::embedded_ui_files(), csp, std::string(kav::shell::app_origin) + path);
    no_store(res);
    for (const auto& [name, value] : web.headers) res.set_header(name, value);
    res.status = web.status;
    if (web.status == 200 && path == "/index.html") {
      auto at = web.body.find("<head>");
      if (at != std::string::npos) web.body.insert(at + 6, "\n<script src=\"/__native.js\"></script>");
    }
    res.set_content(web.body, web.mime.empty() ? "text/plain" : web.mime);
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "kavelnor-ui-host: cannot listen on loopback\n";
    return 1;
  }
  // On SIGTERM: stop serving, give the requests under way a moment, then check for leaks and exit.
  // The exit skips the destructors: the watcher thread and commands still running keep using this
  // function's objects, and a destroyed one under them would be a report of the test's making.
  std::mutex served_mutex;
  std::condition_variable served_changed;
  bool served = false;
  std::thread([&] {
    int signal = 0;
    sigwait(&terminate, &signal);
    events.close();
    server.stop();
    {
      std::unique_lock lock(served_mutex);
      served_changed.wait_for(lock, std::chrono::seconds(20), [&] { return served; });
    }
    std::cout.flush();
    std::fflush(nullptr);
#ifdef KAV_UI_HOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    _exit(0);
  }).detach();

  std::cout << "http://127.0.0.1:" << port << "/" << std::endl;
  server.listen_after_bind();
  {
    std::lock_guard lock(served_mutex);
    served = true;
    served_changed.notify_all();
  }
  for (;;) pause();  // the thread above ends the process
}
