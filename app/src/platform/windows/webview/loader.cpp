// Reaching WebView2 through its loader DLL, which lies beside the program: linked at run time, so
// that a missing DLL or runtime ends in the start-up message rather than in the system's loader
// dialog. The environment's options are an object of ours, as COM asks.
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/windows/webview/framework.h"

namespace kav::platform::win {
namespace {

using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetBrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

ComPtr<ICoreWebView2Environment> created_environment;
CreateEnvironmentWithOptions create_with_options = nullptr;

// A scheme of the launcher's own: "app" serves the UI and "asset" the screenshots, both with
// "localhost" as their host and secure, as on Linux; only the UI's origin may load them.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* out) override { return give(name_, out); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* out) override { return flag(TRUE, out); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    (*origins)[0] = com_string(L"app://localhost");
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* out) override { return flag(TRUE, out); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

  static HRESULT give(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = com_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT flag(BOOL value, BOOL* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

 private:
  std::wstring name_;
};

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  EnvironmentOptions() {
    for (const wchar_t* name : {L"app", L"asset"}) {
      ComPtr<ICoreWebView2CustomSchemeRegistration> r;
      r.Attach(new SchemeRegistration(name));
      schemes_.push_back(std::move(r));
    }
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override { return SchemeRegistration::give(L"", out); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return SchemeRegistration::give(L"", out); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
    return SchemeRegistration::give(KAV_WEBVIEW2_TARGET_VERSION, out);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
    return SchemeRegistration::flag(FALSE, out);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                          ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      (*out)[i] = schemes_[i].Get();
      (*out)[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

std::filesystem::path program_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The web view's own data (its cache and the page's local storage), as the Linux build keeps it
// under the user's data folder.
std::filesystem::path profile_folder() {
  PWSTR local = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
    folder = std::filesystem::path(local) / L"kavelnor-launcher" / L"webview";
  CoTaskMemFree(local);
  return folder;
}

}  // namespace

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string message = win32_message(static_cast<DWORD>(hr));
  return message.empty() ? std::string(code) : message + " (" + code + ")";
}

ICoreWebView2Environment* environment() { return created_environment.Get(); }

// What the main window and the sign-in windows set up alike.

void refuse_new_windows(ICoreWebView2* view) {
  EventRegistrationToken token{};
  view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                   [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                     args->put_Handled(TRUE);  // and no window made
                                     return S_OK;
                                   })
                                   .Get(),
                               &token);
}

void take_suggested_rect(HWND window, LPARAM suggested) {
  const auto* rect = reinterpret_cast<const RECT*>(suggested);
  SetWindowPos(window, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

std::expected<void, std::string> load_webview2() {
  const std::filesystem::path dll = program_folder() / L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) {
    const DWORD error = GetLastError();
    return std::unexpected("WebView2Loader.dll not loaded: " + win32_message(error) + " (os error " +
                           std::to_string(error) + ")");
  }
  auto get_version = reinterpret_cast<GetBrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!get_version || !create) return std::unexpected("WebView2Loader.dll lacks the WebView2 entry points");

  LPWSTR version = nullptr;
  const HRESULT found = get_version(nullptr, &version);
  const std::string installed = take_string(version);
  if (FAILED(found) || installed.empty())
    return std::unexpected("no WebView2 runtime is installed" + (FAILED(found) ? ": " + hresult_text(found) : ""));
  create_with_options = create;
  return {};
}

std::expected<void, std::string> create_environment(
    std::function<void(std::expected<ComPtr<ICoreWebView2Environment>, std::string>)> created) {
  if (!create_with_options) return std::unexpected("WebView2 is not loaded");

  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions());
  const std::filesystem::path profile = profile_folder();
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [created = std::move(created)](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(hr) || !env) {
          created(std::unexpected("WebView2 could not start: " + hresult_text(FAILED(hr) ? hr : E_FAIL)));
          return S_OK;
        }
        created_environment = env;
        created(created_environment);
        return S_OK;
      });
  const HRESULT hr = create_with_options(nullptr, profile.empty() ? nullptr : profile.c_str(), options.Get(), done.Get());
  if (FAILED(hr)) return std::unexpected("WebView2 could not start: " + hresult_text(hr));
  return {};
}

}  // namespace kav::platform::win
