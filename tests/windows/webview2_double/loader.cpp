// The two entry points of WebView2Loader.dll that the program calls, and the exit report.
#include "objects.h"

using namespace kav::webview2_double;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = com_string(L"120.0.0.0");
  return *version ? S_OK : E_OUTOFMEMORY;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return create_environment(user_data_folder, options, handler);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // At the program's end: what it still held that it should have let go.
  if (reason == DLL_PROCESS_DETACH) write_exit_report(leaks());
  return TRUE;
}

}  // extern "C"
