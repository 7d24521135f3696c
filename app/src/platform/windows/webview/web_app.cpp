// The window framework on WebView2: one frameless main window whose web view shows the embedded UI
// from app://localhost/, serves screenshots from asset://localhost/ and talks to the native side
// through the `window.native` bridge, as the GTK layer does on Linux. Every decision that can be
// tested lies in platform/bridge and platform/outbox; this file only wires them to Win32 and WebView2.
#include <shlwapi.h>
#include <windowsx.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/bridge.h"
#include "platform/bridge_script.h"
#include "platform/outbox.h"
#include "platform/window.h"
#include "platform/windows/dialog_owner.h"
#include "platform/windows/webview/framework.h"

namespace kav::platform {
namespace {

using namespace win;
using OrderedJson = nlohmann::ordered_json;

constexpr UINT run_job_message = WM_APP + 1;
constexpr UINT_PTR outbox_timer = 1;
constexpr int resize_border = 5;  // logical pixels, as on Linux
constexpr int icon_resource = 32512;
constexpr wchar_t main_class[] = L"KavelnorLauncherMain";
constexpr wchar_t dispatcher_class[] = L"KavelnorLauncherDispatcher";

struct Framework {
  WebApp app;
  HINSTANCE instance = nullptr;
  HWND dispatcher = nullptr;  // message-only: jobs and the outbox timer reach the main thread here
  HWND window = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::string url;
  int min_width = 0, min_height = 0;
  int last_width = -1, last_height = -1;
  bool shown = false;             // not hidden (after a game's launch)
  bool minimized = false;
  int reloads_left = 1;           // after a web view process ended
  bool page_ready = false;       // the bridge of the current document listens
  bool batch_in_flight = false;  // posted, the page has not said it ran it
  int exit_status = 0;
  std::string start_error;  // the framework could not start
  std::string setup_error;  // the setup hook or the main window failed
};

Framework* framework = nullptr;
std::atomic<bool> window_open{false};

void end_loop() { PostQuitMessage(0); }

void drain_outbox();

// Everything that goes to the page passes through one queue, as on Linux: in order, one batch a
// frame at most, and the next only when the page has said it ran the last.
Outbox outbox(
    [](std::chrono::milliseconds delay) {
      run_on_main([delay] {
        if (delay.count() == 0)
          drain_outbox();
        else
          SetTimer(framework->dispatcher, outbox_timer, static_cast<UINT>(delay.count()), nullptr);
      });
    },
    skipped_message);

void drain_outbox() {
  std::string batch = outbox.take();
  if (batch.empty()) return;
  // A document that is loading has no listener yet: the batch is lost, as on Linux without a page.
  if (!framework || !framework->view || !framework->page_ready ||
      FAILED(framework->view->PostWebMessageAsString(widen(batch).c_str()))) {
    outbox.delivered();
    return;
  }
  framework->batch_in_flight = true;
}

void batch_done() {
  if (!framework->batch_in_flight) return;
  framework->batch_in_flight = false;
  outbox.delivered();
}

void send_reply(double id, const CallResult& result) { outbox.post_reply(reply_message(id, result)); }

double scale_of(HWND window) { return GetDpiForWindow(window) / 96.0; }

// --- window commands -------------------------------------------------------------------------

void start_dragging() {
  // The page asks a moment after the press; when the button is already up there is nothing to drag.
  if (!(GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000)) return;
  POINT p{};
  GetCursorPos(&p);
  ReleaseCapture();
  // Posted, so the move loop starts after the page's message has been answered.
  PostMessageW(framework->window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
}

CallResult window_command(std::string_view cmd) {
  auto command = read_window_command(cmd);
  if (!command) return std::unexpected(command.error());
  HWND w = framework->window;
  if (!w) return std::unexpected("no window");
  switch (*command) {
    case WindowCommand::Minimize:
      ShowWindow(w, SW_MINIMIZE);
      break;
    case WindowCommand::ToggleMaximize:
      ShowWindow(w, IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE);
      break;
    case WindowCommand::Close:
      PostMessageW(w, WM_CLOSE, 0, 0);
      break;
    case WindowCommand::StartDragging:
      start_dragging();
      break;
    case WindowCommand::IsMinimized:
      return OrderedJson(IsIconic(w) != FALSE);
  }
  return OrderedJson(nullptr);
}

// --- the page's messages ---------------------------------------------------------------------

std::vector<std::filesystem::path> dropped_paths(ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::filesystem::path> paths;
  ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  if (FAILED(query(args, IID_ICoreWebView2WebMessageReceivedEventArgs2, with_objects)) || FAILED(with_objects->get_AdditionalObjects(&objects)))
    return paths;
  UINT32 count = 0;
  objects->get_Count(&count);
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    ComPtr<ICoreWebView2File> file;
    if (FAILED(objects->GetValueAtIndex(i, &object)) || FAILED(query(object.Get(), IID_ICoreWebView2File, file))) continue;
    LPWSTR path = nullptr;
    // The path's own UTF-16, lone surrogates and all: the drop's key names the file exactly.
    if (SUCCEEDED(file->get_Path(&path)) && path) {
      paths.push_back(std::filesystem::path(std::wstring(path)));
      CoTaskMemFree(path);
    }
  }
  return paths;
}

HRESULT on_web_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  // Only the launcher's own page may call.
  if (!may_call_native(take_string(source))) return S_OK;
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
  std::optional<PageMessage> message = read_page_message(take_string(json));
  if (!message) return S_OK;
  if (auto* signal = std::get_if<PageSignal>(&*message)) {
    // What waits has a take scheduled already: the next one reaches the new document.
    if (*signal == PageSignal::Ready) {
      framework->page_ready = true;
    } else {
      batch_done();
    }
  } else if (auto* drop = std::get_if<PageDrop>(&*message)) {
    emit_event("native://drag-drop", drag_drop_payload("drop", dropped_paths(args), drop->x, drop->y));
  } else {
    auto& call = std::get<PageCall>(*message);
    const double id = call.id;
    if (is_window_command(call.cmd)) {
      send_reply(id, window_command(call.cmd));
    } else {
      CallReply reply = [id](CallResult r) { send_reply(id, r); };
      if (!framework->app.on_call(call.cmd, std::move(call.args), reply))
        send_reply(id, std::unexpected(framework->app.not_found(call.cmd)));
    }
  }
  return S_OK;
}

// --- the two local schemes -------------------------------------------------------------------

HRESULT on_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri_text = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri_text))) return S_OK;
  const std::string uri = take_string(uri_text);
  WebResponse r;
  if (uri.starts_with("app:"))
    r = framework->app.serve_app(uri);
  else if (uri.starts_with("asset:"))
    r = framework->app.serve_asset(uri);
  else
    return S_OK;
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment()->CreateWebResourceResponse(body.Get(), r.status, widen(r.reason).c_str(),
                                                         widen(response_header_lines(r)).c_str(), &response)))
    args->put_Response(response.Get());
  return S_OK;
}

// --- the web view ----------------------------------------------------------------------------

int border_of(HWND w) { return static_cast<int>(resize_border * scale_of(w) + 0.5); }

// The page fills the window's inside; the resize border lies around it, outside the page.
void place_view() {
  if (!framework->controller || framework->minimized) return;
  RECT client{};
  GetClientRect(framework->window, &client);
  framework->controller->put_Bounds(client);
}

// A minimised or hidden page stops drawing (WebView2 then throttles it and tells it that it is
// hidden), and shows again with its window.
void update_visibility() {
  if (framework->controller) framework->controller->put_IsVisible(framework->shown && !framework->minimized);
}

// Whether the window is shown and whether it is minimised, as the window is now: Windows sends no
// WM_SHOWWINDOW for a window shown with SW_SHOWNORMAL, so no message alone can be trusted to come.
// True when either changed.
bool read_window_state() {
  const bool shown = IsWindowVisible(framework->window) != FALSE;
  const bool minimized = IsIconic(framework->window) != FALSE;
  const bool changed = shown != framework->shown || minimized != framework->minimized;
  framework->shown = shown;
  framework->minimized = minimized;
  return changed;
}

std::expected<void, std::string> make_view();
void emit_resize(HWND w, bool state_changed);

// The window cannot show its page: it goes, and the program ends with `error` in a message box
// once the loop has ended. Posted, as this runs inside WebView2's handlers, where neither a
// nested message loop nor closing the web view that called belongs.
void give_up(std::string error) {
  if (framework->setup_error.empty()) framework->setup_error = std::move(error);
  run_on_main([] {
    if (framework->window) DestroyWindow(framework->window);
  });
}

// The web view's browser or renderer ended: the page is loaded again once (in a new web view when
// the browser went), then the program gives up with a message rather than show a blank window.
HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  // The runtime brings back its helper processes (and a frame's renderer) itself.
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
    return S_OK;
  // The document is gone, and with it the batch on its way and the listener.
  framework->page_ready = false;
  batch_done();
  if (framework->reloads_left-- <= 0) {
    give_up("the window could not be shown: its web view ended twice");
    return S_OK;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    framework->view->Navigate(widen(framework->url).c_str());
    return S_OK;
  }
  // The browser took the environment with it: both are made anew, later, outside this handler.
  run_on_main([] {
    if (!framework->window) return;
    if (framework->controller) framework->controller->Close();
    framework->view.Reset();
    framework->controller.Reset();
    auto started = create_environment([](std::expected<ComPtr<ICoreWebView2Environment>, std::string> env) {
      if (!framework->window) return;
      if (!env) {
        give_up("the window could not be shown: " + env.error());
        return;
      }
      if (auto made = make_view(); !made) give_up("the window could not be shown: " + made.error());
    });
    if (!started) give_up("the window could not be shown: " + started.error());
  });
  return S_OK;
}

void set_up_view(ICoreWebView2Controller* controller) {
  framework->controller = controller;
  controller->get_CoreWebView2(&framework->view);
  ICoreWebView2* view = framework->view.Get();

  ComPtr<ICoreWebView2Controller2> colored;
  if (SUCCEEDED(query(controller, IID_ICoreWebView2Controller2, colored)))
    colored->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 10, 10, 11});
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }

  EventRegistrationToken token{};
  view->AddWebResourceRequestedFilter(L"app://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->AddWebResourceRequestedFilter(L"asset://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler>(on_resource).Get(), &token);
  view->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(on_web_message).Get(), &token);
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (!is_start_page(framework->url, take_string(uri))) {
              args->put_Cancel(TRUE);
              return S_OK;
            }
            // The old document and its listener go; a batch posted to it will not be answered.
            framework->page_ready = false;
            batch_done();
            return S_OK;
          })
          .Get(),
      &token);
  view->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(on_process_failed).Get(), &token);
  refuse_new_windows(view);
  read_window_state();
  place_view();
  update_visibility();
  // The player can type at once, without a click into the page first.
  if (framework->shown && !framework->minimized) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // The page is loaded once the bridge is sure to be in every document of it.
  view->AddScriptToExecuteOnDocumentCreated(
      widen(bridge_script).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([](HRESULT hr, LPCWSTR) -> HRESULT {
        if (!framework->view) return S_OK;
        if (FAILED(hr)) {
          give_up("the bridge was not added to the page: " + hresult_text(hr));
          return S_OK;
        }
        framework->view->Navigate(widen(framework->url).c_str());
        return S_OK;
      }).Get());
}

// The main window's web view, made later; set up when it is there.
std::expected<void, std::string> make_view() {
  HRESULT hr = environment()->CreateCoreWebView2Controller(
      framework->window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             [](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                               if (!framework->window) return S_OK;
                               if (FAILED(result) || !controller) {
                                 // The main window cannot show its page: the program ends as when setup fails.
                                 give_up("the web view was not made: " + hresult_text(FAILED(result) ? result : E_FAIL));
                                 return S_OK;
                               }
                               set_up_view(controller);
                               return S_OK;
                             })
                             .Get());
  if (FAILED(hr)) return std::unexpected("the web view was not made: " + hresult_text(hr));
  return {};
}

// --- the main window -------------------------------------------------------------------------

// The page's size in logical pixels; when the window was minimised, hidden or shown again, the
// page hears it too (with its size as it was), so that it asks whether it still has to draw.
void emit_resize(HWND w, bool state_changed) {
  int width = framework->last_width, height = framework->last_height;
  if (!framework->minimized) {
    RECT client{};
    GetClientRect(w, &client);
    const double scale = scale_of(w);
    width = static_cast<int>((client.right - client.left) / scale + 0.5);
    height = static_cast<int>((client.bottom - client.top) / scale + 0.5);
  }
  if (!state_changed && width == framework->last_width && height == framework->last_height) return;
  framework->last_width = width;
  framework->last_height = height;
  emit_event("native://resize", {{"width", width}, {"height", height}});
}

// The border around the page resizes the window; it lies outside the page, where the web view's
// own window does not take the mouse.
LRESULT hit_test(HWND w, LPARAM lparam) {
  RECT outer{};
  GetWindowRect(w, &outer);
  const int x = GET_X_LPARAM(lparam) - outer.left, y = GET_Y_LPARAM(lparam) - outer.top;
  auto edge = resize_edge(x, y, outer.right - outer.left, outer.bottom - outer.top, border_of(w), IsZoomed(w));
  if (!edge) return HTCLIENT;
  switch (*edge) {
    case ResizeEdge::NorthWest: return HTTOPLEFT;
    case ResizeEdge::NorthEast: return HTTOPRIGHT;
    case ResizeEdge::SouthWest: return HTBOTTOMLEFT;
    case ResizeEdge::SouthEast: return HTBOTTOMRIGHT;
    case ResizeEdge::North: return HTTOP;
    case ResizeEdge::South: return HTBOTTOM;
    case ResizeEdge::West: return HTLEFT;
    case ResizeEdge::East: return HTRIGHT;
  }
  return HTCLIENT;
}

LRESULT CALLBACK main_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam) {
        // No caption: the page draws its own title bar. Around the page lies the resize border
        // only; a maximised window reaches past the screen by its frame, which is taken off again.
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        if (!IsZoomed(w)) {
          const int border = border_of(w);
          InflateRect(&params->rgrc[0], -border, -border);
        } else {
          const UINT dpi = GetDpiForWindow(w);
          const int frame = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
          InflateRect(&params->rgrc[0], -frame, -frame);
        }
        return 0;
      }
      break;
    case WM_NCPAINT: {
      // The border in the window's background colour, not as a system frame.
      HDC dc = GetWindowDC(w);
      RECT outer{}, inner{};
      GetWindowRect(w, &outer);
      GetClientRect(w, &inner);
      MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&inner), 2);
      OffsetRect(&inner, -outer.left, -outer.top);
      OffsetRect(&outer, -outer.left, -outer.top);
      ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
      FillRect(dc, &outer, reinterpret_cast<HBRUSH>(GetClassLongPtrW(w, GCLP_HBRBACKGROUND)));
      ReleaseDC(w, dc);
      return 0;
    }
    case WM_NCACTIVATE:
      // Keeps the system from drawing a caption that the window does not have.
      return DefWindowProcW(w, message, wparam, -1);
    case WM_NCHITTEST:
      return hit_test(w, lparam);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const double scale = scale_of(w);
      // The minimum is the page's; the border comes on top.
      info->ptMinTrackSize.x = static_cast<LONG>(framework->min_width * scale + 0.5) + 2 * border_of(w);
      info->ptMinTrackSize.y = static_cast<LONG>(framework->min_height * scale + 0.5) + 2 * border_of(w);
      return 0;
    }
    case WM_DPICHANGED:
      take_suggested_rect(w, lparam);
      return 0;
    case WM_SIZE: {
      const bool changed = read_window_state();
      place_view();
      if (changed) update_visibility();
      emit_resize(w, changed);
      return 0;
    }
    case WM_SHOWWINDOW:
      // Sent before the change, when it is sent at all: the window does not show its new state yet.
      if ((wparam != FALSE) != framework->shown) {
        framework->shown = wparam != FALSE;
        update_visibility();
        emit_resize(w, true);
      }
      break;
    case WM_WINDOWPOSCHANGED:
      // Every show, hide, size or state change ends here; WM_SIZE and WM_MOVE come from the default
      // handling.
      if (read_window_state()) {
        update_visibility();
        emit_resize(w, true);
      }
      break;
    case WM_MOVE:
      if (framework->controller) framework->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (framework->controller) framework->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      // Closing the main window ends the program, and any sign-in with it.
      window_open = false;
      set_dialog_owner(nullptr);
      close_all_signin_windows();
      if (framework->controller) framework->controller->Close();
      framework->view.Reset();
      framework->controller.Reset();
      framework->window = nullptr;
      end_loop();
      return 0;
  }
  return DefWindowProcW(w, message, wparam, lparam);
}

LRESULT CALLBACK dispatcher_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_job_message) {
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
    (*job)();
    return 0;
  }
  if (message == WM_TIMER && wparam == outbox_timer) {
    KillTimer(w, outbox_timer);
    drain_outbox();
    return 0;
  }
  return DefWindowProcW(w, message, wparam, lparam);
}

bool register_classes(const unsigned char background[4]) {
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = main_procedure;
  main.hInstance = framework->instance;
  main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  main.hbrBackground = CreateSolidBrush(RGB(background[0], background[1], background[2]));
  // The program's icon group is the window's icon, at the system's sizes.
  main.hIcon = static_cast<HICON>(LoadImageW(framework->instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  main.hIconSm = static_cast<HICON>(LoadImageW(framework->instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  main.lpszClassName = main_class;
  return RegisterClassExW(&main) != 0;
}

}  // namespace

// --- the framework's interface ---------------------------------------------------------------

void win::run_on_main(std::function<void()> job) {
  if (!framework || !framework->dispatcher) return;
  auto* boxed = new std::function<void()>(std::move(job));
  if (!PostMessageW(framework->dispatcher, run_job_message, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

std::expected<void, std::string> open_main_window(const MainWindow& wanted) {
  if (!framework || !environment()) return std::unexpected("the window framework is not running");
  if (framework->window) return std::unexpected("the main window is already open");
  framework->url = wanted.url;
  framework->min_width = wanted.min_width;
  framework->min_height = wanted.min_height;
  if (!register_classes(wanted.background))
    return std::unexpected("the main window's class was refused: " + win32_message(GetLastError()));

  HWND w = CreateWindowExW(0, main_class, widen(wanted.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, wanted.width, wanted.height, nullptr, nullptr, framework->instance, nullptr);
  if (!w) return std::unexpected("the main window was not made: " + win32_message(GetLastError()));
  framework->window = w;
  // Logical pixels: the page's size at the DPI of the monitor the window lands on, and the
  // border around it.
  const double scale = scale_of(w);
  SetWindowPos(w, nullptr, 0, 0, static_cast<int>(wanted.width * scale + 0.5) + 2 * border_of(w),
               static_cast<int>(wanted.height * scale + 0.5) + 2 * border_of(w),
               SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  if (auto made = make_view(); !made) {
    DestroyWindow(w);
    framework->window = nullptr;
    return std::unexpected(made.error());
  }
  window_open = true;
  set_dialog_owner(w);
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);
  return {};
}

void emit_event(const std::string& event, const OrderedJson& payload, Delivery delivery) {
  if (delivery == Delivery::MayDrop)
    outbox.post_droppable(event, event_message(event, payload));
  else
    outbox.post(event_message(event, payload));
}

bool main_window_open() { return window_open.load(); }

void change_main_window(WindowChange change) {
  run_on_main([change] {
    HWND w = framework->window;
    if (!w) return;
    switch (change) {
      case WindowChange::Hide:
        ShowWindow(w, SW_HIDE);
        break;
      case WindowChange::Minimize:
        ShowWindow(w, SW_MINIMIZE);
        break;
      case WindowChange::Restore:
        if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
        ShowWindow(w, SW_SHOW);
        SetForegroundWindow(w);
        break;
    }
  });
}

void show_fatal_message(const std::string& text) {
  MessageBoxW(framework ? framework->window : nullptr, widen(text).c_str(), L"Kavelnor Launcher",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void exit_app(int status) {
  run_on_main([status] {
    framework->exit_status = status;
    end_loop();
  });
}

std::expected<int, std::string> run_web_app(WebApp app) {
  // WebView2 lives in a single-threaded apartment on the thread that runs the message loop.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return std::unexpected("COM could not start on the main thread");
  // Before anything is made: without WebView2 the program ends with no window at all.
  if (auto loaded = load_webview2(); !loaded) return std::unexpected(loaded.error());
  static Framework instance;
  framework = &instance;
  framework->app = std::move(app);
  framework->instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW dispatcher{};
  dispatcher.cbSize = sizeof dispatcher;
  dispatcher.lpfnWndProc = dispatcher_procedure;
  dispatcher.hInstance = framework->instance;
  dispatcher.lpszClassName = dispatcher_class;
  if (!RegisterClassExW(&dispatcher) ||
      !(framework->dispatcher = CreateWindowExW(0, dispatcher_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                framework->instance, nullptr)))
    return std::unexpected("the event loop could not start: " + win32_message(GetLastError()));

  // The setup hook runs once the environment stands, as GTK runs it when its loop is ready.
  auto started = create_environment([](std::expected<ComPtr<ICoreWebView2Environment>, std::string> env) {
    if (!env) {
      framework->start_error = env.error();
      end_loop();
      return;
    }
    start_signin_windows();
    if (auto result = framework->app.setup(); !result) {
      framework->setup_error = result.error();
      end_loop();
    }
  });
  if (!started) return std::unexpected(started.error());

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!framework->start_error.empty()) return std::unexpected(framework->start_error);
  if (!framework->setup_error.empty()) {
    std::fprintf(stderr, "%s\n", framework->setup_error.c_str());
    std::fflush(stderr);
    // A program started from Explorer has no standard error: the player reads it here.
    show_fatal_message(framework->setup_error);
    return 1;
  }
  return framework->exit_status;
}

}  // namespace kav::platform
