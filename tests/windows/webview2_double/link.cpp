#include <winsock2.h>
#include <ws2tcpip.h>

#include "link.h"

#include <objbase.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kav::webview2_double {
namespace {

constexpr UINT job_message = WM_APP + 0x4B1;
constexpr wchar_t job_class[] = L"KavelnorWebView2DoubleJobs";

HWND job_window = nullptr;
DWORD ui_thread = 0;
SOCKET line = INVALID_SOCKET;
HANDLE report_file = INVALID_HANDLE_VALUE;
std::mutex send_mutex;
std::mutex fault_mutex;
Json fault_list = Json::array();
std::function<void(const Json&)> op_handler;
Switches the_switches;
// The handler of the program's that the double is in now, and whether a loop inside it was
// reported (UI thread only).
const char* handler_now = nullptr;
bool handler_reported = false;
constexpr wchar_t original_procedure[] = L"KavelnorWebView2DoubleProcedure";

// Every message that a GetMessage or PeekMessage of the UI thread takes passes here.
LRESULT CALLBACK on_message_taken(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && handler_now && !handler_reported) {
    handler_reported = true;
    fault(std::string("a message loop ran inside the program's ") + handler_now + " handler");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK withholding_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropW(w, original_procedure));
  if (message == WM_SHOWWINDOW) {
    report({{"ev", "withheld"}, {"message", "WM_SHOWWINDOW"}, {"show", wparam != FALSE}});
    return 0;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(w, original_procedure);
  }
  return CallWindowProcW(original, w, message, wparam, lparam);
}

// The program's top-level windows (no child, pop-up or message-only window) lose their
// WM_SHOWWINDOW from the start.
LRESULT CALLBACK on_window_made(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* made = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    const HWND w = reinterpret_cast<HWND>(wparam);
    if (!made->hwndParent && !(made->style & (WS_CHILD | WS_POPUP))) {
      SetPropW(w, original_procedure, reinterpret_cast<HANDLE>(GetWindowLongPtrW(w, GWLP_WNDPROC)));
      SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&withholding_procedure));
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::string variable(const wchar_t* name) {
  wchar_t value[64] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 64);
  return n > 0 && n < 64 ? narrow(value) : std::string();
}

LRESULT CALLBACK job_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == job_message) {
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
    (*job)();
    return 0;
  }
  return DefWindowProcW(w, message, wparam, lparam);
}

void read_ops() {
  std::string pending;
  char chunk[8192];
  for (;;) {
    const int n = recv(line, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      Json op = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (op.is_discarded()) {
        fault("the test sent a line that is no JSON");
        continue;
      }
      post_job([op = std::move(op)] { op_handler(op); });
    }
  }
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

LPWSTR com_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left > 1 ? alphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? alphabet[v & 63] : '=';
  }
  return out;
}

void start_link(std::function<void(const Json& op)> handle_op) {
  if (job_window) return;
  ui_thread = GetCurrentThreadId();
  op_handler = std::move(handle_op);
  the_switches.withhold_show_window = variable(L"KAV_WEBVIEW2_DOUBLE_WITHHOLD_SHOWWINDOW") == "1";
  the_switches.refuse = variable(L"KAV_WEBVIEW2_DOUBLE_REFUSE");
  SetWindowsHookExW(WH_GETMESSAGE, on_message_taken, nullptr, ui_thread);
  if (the_switches.withhold_show_window) SetWindowsHookExW(WH_CBT, on_window_made, nullptr, ui_thread);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = job_procedure;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = job_class;
  RegisterClassExW(&c);
  job_window = CreateWindowExW(0, job_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);

  wchar_t path[MAX_PATH * 2] = {};
  if (GetEnvironmentVariableW(L"KAV_WEBVIEW2_DOUBLE_REPORT", path, MAX_PATH * 2)) {
    report_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // What stays if the program ends without its exit report (a crash).
    static constexpr char unfinished[] = R"({"faults":["the program ended without the double's exit report"],"leaks":[]})";
    DWORD written = 0;
    if (report_file != INVALID_HANDLE_VALUE) WriteFile(report_file, unfinished, sizeof unfinished - 1, &written, nullptr);
  }

  wchar_t port[16] = {};
  if (!GetEnvironmentVariableW(L"KAV_WEBVIEW2_DOUBLE_PORT", port, 16)) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  line = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(_wtoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(line, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(line);
    line = INVALID_SOCKET;
    return;
  }
  std::thread(read_ops).detach();
}

void check_apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT hr = CoGetApartmentType(&type, &qualifier);
  if (FAILED(hr) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA))
    fault("WebView2 was called from a thread that is not in a single-threaded apartment");
}

InHandler::InHandler(const char* what) : outer_(handler_now), outer_reported_(handler_reported) {
  handler_now = what;
  handler_reported = false;
}

InHandler::~InHandler() {
  handler_now = outer_;
  handler_reported = outer_reported_;
}

const Switches& switches() { return the_switches; }

bool on_ui_thread() { return GetCurrentThreadId() == ui_thread; }

void post_job(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  if (!job_window || !PostMessageW(job_window, job_message, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void report(const Json& event) {
  if (line == INVALID_SOCKET) return;
  const std::string text = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(send_mutex);
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int n = send(line, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void fault(const std::string& what) {
  {
    std::lock_guard lock(fault_mutex);
    fault_list.push_back(what);
  }
  report({{"ev", "fault"}, {"what", what}});
}

Json faults() {
  std::lock_guard lock(fault_mutex);
  return fault_list;
}

void write_exit_report(const Json& leaks) {
  if (report_file == INVALID_HANDLE_VALUE) return;
  // The process is ending: other threads are gone, so no lock is taken. The file was opened and
  // written to at the start: no new handle is made while the ending process's others may be
  // half closed.
  const std::string text = Json{{"faults", fault_list}, {"leaks", leaks}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  OVERLAPPED at{};
  DWORD written = 0;
  WriteFile(report_file, text.data(), static_cast<DWORD>(text.size()), &written, &at);
  SetEndOfFile(report_file);
}

}  // namespace kav::webview2_double
