#pragma once
// The test double's side of its line to the test: JSON lines over a loopback socket whose port the
// test puts in KAV_WEBVIEW2_DOUBLE_PORT. The double reports what the program does to its web views
// and runs what the test asks the page to do, always on the program's UI thread, through its
// message loop. Faults of the program against WebView2's contract (a release too many, a call on a
// released object or from another thread) are reported at once and again in the exit report
// (KAV_WEBVIEW2_DOUBLE_REPORT names its file).
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kav::webview2_double {

using Json = nlohmann::json;

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// A copy that the receiver frees with CoTaskMemFree.
LPWSTR com_string(std::wstring_view text);
std::string base64(std::string_view bytes);

// Made on the thread that creates the environment, which WebView2 takes as the UI thread.
void start_link(std::function<void(const Json& op)> handle_op);
// WebView2 runs only on a thread of a single-threaded apartment: called from any other, a fault.
void check_apartment();
bool on_ui_thread();
// Runs `job` later on the UI thread, through its message loop.
void post_job(std::function<void()> job);
// Sends one event line to the test (no-op without a test).
void report(const Json& event);
// A breach of the contract: reported now and kept for the exit report.
void fault(const std::string& what);
// The exit report's text: the faults so far and what `leaks` lists.
void write_exit_report(const Json& leaks);
Json faults();

// The double calls a handler of the program's (an event's or a completion's) while one lives. A
// message loop run meanwhile on the UI thread (a message box, a dialog, a shell operation that
// asks) is re-entrancy that WebView2 does not support: a fault.
class InHandler {
 public:
  explicit InHandler(const char* what);
  ~InHandler();
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;

 private:
  const char* outer_;
  bool outer_reported_;
};

// Test switches, read from the program's environment when the link starts.
struct Switches {
  // KAV_WEBVIEW2_DOUBLE_WITHHOLD_SHOWWINDOW=1: the program's top-level windows never get
  // WM_SHOWWINDOW, as Windows sends none for a window shown with SW_SHOWNORMAL.
  bool withhold_show_window = false;
  // KAV_WEBVIEW2_DOUBLE_REFUSE=controller or script: the web view is not made, or the script
  // for new documents is refused.
  std::string refuse;
};
const Switches& switches();

}  // namespace kav::webview2_double
