#pragma once
// Runs the real kavelnor-launcher.exe (a copy of the build's, unchanged) in a folder of its own,
// with the WebView2 test double beside it or without it, in the test's private home, and speaks
// with the double over loopback: what the program did to its web views comes in as events, what
// the page should do goes out as operations.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "testkit.h"

namespace kav::test {

class LauncherRun {
 public:
  struct Options {
    bool with_double = true;
    // The program as a build with a Microsoft client id makes it (a test id), for the sign-in
    // window; else the build's own, which has none.
    bool test_client_id = false;
    // The double's test switches (see its link.h): the program's windows get no WM_SHOWWINDOW;
    // the runtime refuses to make the web view ("controller") or the bridge script ("script").
    bool withhold_show_window = false;
    std::string refuse = {};
  };
  // Starts the program; the test's TempHome must already be in place.
  explicit LauncherRun(Options options);
  LauncherRun() : LauncherRun(Options{}) {}
  // Ends the program if it still runs.
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  // The first event from index `*from` on (0 without) that `match` takes, waiting up to `limit`;
  // `*from` then points past it.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(30), std::size_t* from = nullptr);
  // The first event named `ev` (of view `view`, when given) from `*from` on.
  std::optional<Json> wait_event(const std::string& ev, int view = 0,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30), std::size_t* from = nullptr);
  std::vector<Json> events() const;
  std::size_t event_count() const;
  // Sends one operation to the double; answers its sequence number (also in the operation).
  int send(Json op);
  // The double's report of the references the program holds that it should not, and faults.
  Json refs();

  // The exit status once the program has ended, or nothing after `limit`.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit);
  DWORD process_id() const { return process_id_; }
  std::string output() const;  // standard output and error
  // The double's exit report (faults and leaks), once the program has ended.
  std::optional<Json> exit_report() const;

  // The main window (the parent of the first web view).
  HWND main_window();
  // Everything received, for failure messages.
  std::string transcript() const;

 private:
  void read_events();

  TempDir folder_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET line_ = INVALID_SOCKET;
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  bool closed_ = false;
  int next_seq_ = 0;
};

// The main window's page as the bridge script acts in it: it says it is ready, answers each batch
// with "delivered" and keeps what the batches carried.
class Page {
 public:
  explicit Page(LauncherRun& run, int view = 1) : run_(run), view_(view) {}
  // Waits for the page to be loaded, then says that the bridge listens.
  void load();
  // Posts a message from the page (with files dropped, where given).
  void post(const Json& message, const std::vector<std::string>& files = {});
  // The next batch's text as the window posted it; the page acknowledges it.
  std::optional<std::string> next_batch(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Calls a command through the bridge; the batch text that carried the reply, with the reply.
  struct Reply {
    std::string batch;
    Json message;  // {kind: reply, id, ok, value|error}
  };
  std::optional<Reply> call(const std::string& cmd, const Json& args = Json::object(),
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The first event message named `event` among the messages from index `from` on, received so far
  // or to come.
  std::optional<Json> event(const std::string& event, std::size_t from = 0,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The reply to the call `id` (one posted with `post`) among the messages received so far or to
  // come.
  std::optional<Json> reply(double id, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Every message of every batch received so far.
  const std::vector<Json>& messages() const { return messages_; }

 private:
  LauncherRun& run_;
  int view_;
  std::size_t cursor_ = 0;
  double next_id_ = 1;
  std::vector<Json> messages_;
};

// A window's outer and inner rectangles, in screen pixels.
struct WindowBox {
  RECT outer{}, client{};
  int width() const { return outer.right - outer.left; }
  int height() const { return outer.bottom - outer.top; }
  int client_width() const { return client.right - client.left; }
  int client_height() const { return client.bottom - client.top; }
};
WindowBox window_box(HWND w);

}  // namespace kav::test
