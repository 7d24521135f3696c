#pragma once
// What the WebView2 window layer's pieces share: the loader, the environment and the main thread.
#include <expected>
#include <functional>
#include <string>

#include "platform/windows/webview/com.h"

namespace kav::platform::win {

// Loads WebView2Loader.dll from the program's folder and checks that a WebView2 runtime is
// installed; the error is the framework's reason why it cannot start.
std::expected<void, std::string> load_webview2();
// Starts creating the environment (a profile folder of its own under LOCALAPPDATA, the "app" and
// "asset" schemes registered); `created` runs on the main thread when that is done.
std::expected<void, std::string> create_environment(
    std::function<void(std::expected<ComPtr<ICoreWebView2Environment>, std::string>)> created);

// The environment once created (main thread), else null.
ICoreWebView2Environment* environment();

// Runs `job` on the main thread, in the order posted. Any thread.
void run_on_main(std::function<void()> job);

// The text of a failed WebView2 call.
std::string hresult_text(HRESULT hr);

// Both kinds of window: a page's window.open or link to a new window is answered with no window.
void refuse_new_windows(ICoreWebView2* view);
// Both kinds of window: on WM_DPICHANGED the window takes the place and size the system suggests
// (the message's LPARAM) for the new scale.
void take_suggested_rect(HWND window, LPARAM suggested);

// The sign-in windows (signin_window.cpp): put in place while the event loop runs, and all closed
// when the main window goes.
void start_signin_windows();
void close_all_signin_windows();

}  // namespace kav::platform::win
