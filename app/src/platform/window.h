#pragma once
// The window framework: one frameless main window with a web view that shows the embedded UI,
// the `window.native` bridge and the two local URL schemes. The Linux implementation sits on
// GTK 3 + WebKitGTK (platform/linux/gtk) and is linked into the executable only.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kav::platform {

// The answer to one request of the page for app:// or asset:// URLs.
struct WebResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string mime;  // without parameters ("text/html")
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using CallResult = std::expected<nlohmann::ordered_json, std::string>;
// Answers one call of the page; may be called from any thread, exactly once.
using CallReply = std::function<void(CallResult)>;

struct MainWindow {
  std::string title;
  int width = 0, height = 0, min_width = 0, min_height = 0;  // logical pixels
  unsigned char background[4] = {0, 0, 0, 255};
  std::string url;       // the only page the web view may show
  std::string icon_png;  // the window icon
  // Where not empty, the window shows only its background until the page has run the reply to
  // this command (or for 10 seconds after its load at most), so that the engine's first frame is
  // the page as it looks: that frame is slow to draw where the engine paints in software, and the
  // page's first paint would wait for an empty one (the Linux window; the Windows one shows at once).
  std::string shown_after_reply_to;
};

struct WebApp {
  // app://localhost/... and asset://localhost/...; run on the main thread.
  std::function<WebResponse(std::string_view uri)> serve_app;
  std::function<WebResponse(std::string_view uri)> serve_asset;
  // One call of window.native.invoke; false when no command has that name (the framework then
  // rejects the call with `not_found(name)`).
  std::function<bool(std::string_view command, nlohmann::json args, CallReply reply)> on_call;
  std::function<std::string(std::string_view command)> not_found;
  // The font families the page names first. Where the machine lacks one, the engine's look-up of
  // it is cut short (Linux; the answer stays the same).
  std::vector<std::string> first_choice_fonts;
  // Runs once on the main thread when the event loop is ready; an error ends the program.
  std::function<std::expected<void, std::string>()> setup;
};

// Builds the framework and runs its event loop on the calling thread; returns the exit status
// when the main window has been closed. An error means the framework could not start.
std::expected<int, std::string> run_web_app(WebApp app);

// Opens the main window (from `setup`, on the main thread).
std::expected<void, std::string> open_main_window(const MainWindow& window);

enum class Delivery {
  Always,
  // One item of a stream (a log line) that may be dropped when the page falls behind; the
  // event's listeners then get {skipped: n} once in place of n dropped items.
  MayDrop,
};

// Sends an event to the main window's page. Any thread; events and replies reach the page in
// the order in which they were sent, in batches of at most one a frame. Dropped while no main
// window exists.
void emit_event(const std::string& event, const nlohmann::ordered_json& payload, Delivery delivery = Delivery::Always);

// The texts the page's bridge reads: an event, and the stand-in for dropped items of one.
std::string event_message(const std::string& event, const nlohmann::ordered_json& payload);
std::string skipped_message(const std::string& event, std::size_t count);

// Whether the main window is open. Any thread.
bool main_window_open();

enum class WindowChange {
  Hide,
  Minimize,
  Restore,  // unminimize, show and give it the focus
};
// Changes the main window on the main thread; nothing when it is not open. Any thread.
void change_main_window(WindowChange change);

// Ends the event loop; `run_web_app` then returns `status`. Any thread.
void exit_app(int status);

// Shows a message that ends the program where the player sees it, and waits until it is read:
// a Windows program started from Explorer has no standard error. (Linux: nothing more than the
// standard error, which a terminal or the desktop's log keeps.)
void show_fatal_message(const std::string& text);

// A second top-level window that shows an outside sign-in page: its own web context that keeps
// nothing on disk, no bridge, no events, no pop-ups. Closing the main window closes it.
struct SigninWindowSpec {
  std::string label;  // unique among the open sign-in windows
  std::string url;
  std::string title;
  int width = 0, height = 0;  // logical pixels
  // Asked on the main thread before every navigation, server redirects included; false refuses it.
  std::function<bool(std::string_view uri)> allow_navigation;
  // Called once on the main thread after the window has been destroyed, however that happened.
  std::function<void()> destroyed;
};

class SigninWindows {
 public:
  virtual ~SigninWindows() = default;
  // Any thread but the main one; answers once the window exists, or the framework's reason why not.
  virtual std::expected<void, std::string> open(SigninWindowSpec spec) = 0;
  // Any thread; nothing happens when no window has that label.
  virtual void close(const std::string& label) = 0;
};

// The sign-in windows of the running framework; without one every open fails.
SigninWindows& signin_windows();

// Puts `replacement` in place for the life of the object (the framework while it runs, tests).
class ScopedSigninWindows {
 public:
  explicit ScopedSigninWindows(SigninWindows& replacement);
  ~ScopedSigninWindows();
  ScopedSigninWindows(const ScopedSigninWindows&) = delete;
  ScopedSigninWindows& operator=(const ScopedSigninWindows&) = delete;

 private:
  SigninWindows* previous_;
};

}  // namespace kav::platform
