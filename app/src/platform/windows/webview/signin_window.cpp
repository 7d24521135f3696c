// The sign-in windows on WebView2: a top-level window per sign-in whose web view runs in a private
// profile of its own that keeps nothing on disk (InPrivate), with no bridge, no events, no pop-ups,
// and every navigation (server redirects and frames included) put to the window's filter first.
#include <future>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window.h"
#include "platform/windows/webview/framework.h"

namespace kav::platform::win {
namespace {

constexpr wchar_t signin_class[] = L"KavelnorLauncherSignin";
constexpr int icon_resource = 32512;

struct OpenWindow {
  std::string label;
  HWND window = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  std::function<bool(std::string_view)> allow_navigation;
  std::function<void()> destroyed;
};

// Main thread only.
std::map<std::string, std::unique_ptr<OpenWindow>> open_windows;

OpenWindow* window_of(HWND w) { return reinterpret_cast<OpenWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

HRESULT filter(OpenWindow* w, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  const std::string address = take_string(uri);
  if (address.empty() || !w->allow_navigation(address)) args->put_Cancel(TRUE);
  return S_OK;
}

void set_up_view(OpenWindow* w, ICoreWebView2Controller* controller, const std::string& url) {
  w->controller = controller;
  ComPtr<ICoreWebView2> view;
  controller->get_CoreWebView2(&view);
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings))) {
    settings->put_IsWebMessageEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
  }
  EventRegistrationToken token{};
  // NavigationStarting comes again for every redirect the server makes, before it is followed.
  auto check = handler<ICoreWebView2NavigationStartingEventHandler>(
      [w](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return filter(w, args); });
  view->add_NavigationStarting(check.Get(), &token);
  view->add_FrameNavigationStarting(check.Get(), &token);
  refuse_new_windows(view.Get());
  // A sign-in page whose browser or renderer ended shows nothing more: the window closes, which
  // cancels the sign-in.
  const HWND window = w->window;
  view->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                              [window](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                                    (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                                     kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED))
                                  PostMessageW(window, WM_CLOSE, 0, 0);
                                return S_OK;
                              })
                              .Get(),
                          &token);
  RECT client{};
  GetClientRect(w->window, &client);
  controller->put_Bounds(client);
  controller->put_IsVisible(TRUE);
  // The player can type into the sign-in page at once.
  controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  view->Navigate(widen(url).c_str());
}

LRESULT CALLBACK signin_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  OpenWindow* w = window_of(hwnd);
  switch (message) {
    case WM_SIZE:
      if (w && w->controller) {
        RECT client{};
        GetClientRect(hwnd, &client);
        w->controller->put_Bounds(client);
      }
      return 0;
    case WM_MOVE:
      if (w && w->controller) w->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED:
      take_suggested_rect(hwnd, lparam);
      return 0;
    case WM_DESTROY: {
      if (!w) break;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (w->controller) w->controller->Close();
      auto it = open_windows.find(w->label);
      if (it == open_windows.end() || it->second.get() != w) break;
      std::unique_ptr<OpenWindow> gone = std::move(it->second);
      open_windows.erase(it);
      gone->destroyed();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_class() {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = signin_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.hIcon = static_cast<HICON>(LoadImageW(c.hInstance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    c.lpszClassName = signin_class;
    return RegisterClassExW(&c) != 0;
  }();
  return registered;
}

std::expected<void, std::string> open_on_main(SigninWindowSpec spec) {
  if (open_windows.contains(spec.label))
    return std::unexpected("a window with the label " + spec.label + " is already open");
  ComPtr<ICoreWebView2Environment10> env;
  if (!environment() || FAILED(query(environment(), IID_ICoreWebView2Environment10, env)))
    return std::unexpected("the WebView2 runtime cannot make private profiles");
  ComPtr<ICoreWebView2ControllerOptions> options;
  if (FAILED(env->CreateCoreWebView2ControllerOptions(&options)))
    return std::unexpected("the WebView2 runtime cannot make private profiles");
  // A profile apart from the launcher's page, kept in memory only.
  options->put_ProfileName(L"signin");
  options->put_IsInPrivateModeEnabled(TRUE);
  if (!register_class()) return std::unexpected("the sign-in window's class was refused: " + win32_message(GetLastError()));

  auto w = std::make_unique<OpenWindow>();
  w->label = spec.label;
  w->allow_navigation = std::move(spec.allow_navigation);
  w->destroyed = std::move(spec.destroyed);
  w->window = CreateWindowExW(0, signin_class, widen(spec.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, spec.width, spec.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!w->window) return std::unexpected("the sign-in window was not made: " + win32_message(GetLastError()));
  OpenWindow* raw = w.get();
  SetWindowLongPtrW(raw->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(raw));
  // The size is in logical pixels; the frame comes on top, as GTK's default size means the inside.
  const UINT dpi = GetDpiForWindow(raw->window);
  RECT frame{0, 0, MulDiv(spec.width, dpi, 96), MulDiv(spec.height, dpi, 96)};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  SetWindowPos(raw->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
  open_windows.emplace(spec.label, std::move(w));

  const std::string label = spec.label;
  HRESULT hr = env->CreateCoreWebView2ControllerWithOptions(
      raw->window, options.Get(),
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          [label, url = spec.url](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto it = open_windows.find(label);
            if (it == open_windows.end()) {
              if (controller) controller->Close();
              return S_OK;
            }
            // Without a web view the window is no use: closing it cancels the sign-in.
            if (FAILED(result) || !controller)
              DestroyWindow(it->second->window);
            else
              set_up_view(it->second.get(), controller, url);
            return S_OK;
          })
          .Get());
  if (FAILED(hr)) {
    const HWND window = raw->window;
    open_windows.erase(label);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    return std::unexpected("the sign-in web view was not made: " + hresult_text(hr));
  }
  ShowWindow(raw->window, SW_SHOWNORMAL);
  return {};
}

class WebView2SigninWindows final : public SigninWindows {
 public:
  std::expected<void, std::string> open(SigninWindowSpec spec) override {
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    auto shared_spec = std::make_shared<SigninWindowSpec>(std::move(spec));
    run_on_main([done, shared_spec] { done->set_value(open_on_main(std::move(*shared_spec))); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      // The loop ended before it got to the job.
      return std::unexpected("the window framework is not running");
    }
  }

  void close(const std::string& label) override {
    run_on_main([label] {
      if (auto it = open_windows.find(label); it != open_windows.end()) DestroyWindow(it->second->window);
    });
  }
};

}  // namespace

void start_signin_windows() {
  static WebView2SigninWindows windows;
  static ScopedSigninWindows installed(windows);
}

void close_all_signin_windows() {
  std::vector<HWND> windows;
  for (const auto& [label, w] : open_windows) windows.push_back(w->window);
  for (HWND window : windows) DestroyWindow(window);
}

}  // namespace kav::platform::win
