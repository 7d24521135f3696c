#include "launcher_driver.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/native_path.h"

namespace kav::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path test_program_folder() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

// build-windows/tests/window_tests.exe: the program lies in build-windows/, its build with a test
// client id and the double in folders of their own below tests/.
fs::path built_program(bool test_client_id) {
  return test_client_id ? test_program_folder() / L"test-client" / L"kavelnor-launcher.exe"
                        : test_program_folder().parent_path() / L"kavelnor-launcher.exe";
}
fs::path built_double() { return test_program_folder() / L"windows" / L"webview2_double" / L"double" / L"WebView2Loader.dll"; }

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool send_all(SOCKET s, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int n = ::send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LauncherRun::LauncherRun(Options options) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("no sockets");
  fs::copy_file(built_program(options.test_client_id), folder_.path() / L"kavelnor-launcher.exe");
  if (options.with_double) fs::copy_file(built_double(), folder_.path() / L"WebView2Loader.dll");

  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no loopback listener");

  ScopedEnv port("KAV_WEBVIEW2_DOUBLE_PORT", std::to_string(ntohs(address.sin_port)));
  ScopedEnv report("KAV_WEBVIEW2_DOUBLE_REPORT", kav::platform::path_text(folder_.path() / L"double-report.json"));
  ScopedEnv withhold("KAV_WEBVIEW2_DOUBLE_WITHHOLD_SHOWWINDOW", options.withhold_show_window ? "1" : "0");
  ScopedEnv refuse("KAV_WEBVIEW2_DOUBLE_REFUSE", options.refuse);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW((folder_.path() / L"output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdOutput = out;
  info.hStdError = out;
  PROCESS_INFORMATION process{};
  const fs::path program = folder_.path() / L"kavelnor-launcher.exe";
  std::wstring line = L"\"" + program.wstring() + L"\"";
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 folder_.path().c_str(), &info, &process);
  CloseHandle(out);
  if (!ok) throw std::runtime_error("kavelnor-launcher.exe did not start: error " + std::to_string(GetLastError()));
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  process_id_ = process.dwProcessId;
  reader_ = std::thread([this] { read_events(); });
}

LauncherRun::~LauncherRun() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 255);
      WaitForSingleObject(process_, 30000);
    }
    CloseHandle(process_);
  }
  closesocket(listener_);  // ends an accept that still waits
  {
    std::lock_guard lock(mutex_);
    if (line_ != INVALID_SOCKET) shutdown(line_, SD_BOTH);
  }
  if (reader_.joinable()) reader_.join();
  if (line_ != INVALID_SOCKET) closesocket(line_);
}

void LauncherRun::read_events() {
  SOCKET s = accept(listener_, nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    line_ = s;
  }
  std::string pending;
  char chunk[65536];
  while (s != INVALID_SOCKET) {
    const int n = recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      Json event = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      events_.push_back(event.is_discarded() ? Json{{"ev", "garbled"}} : std::move(event));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<Json> LauncherRun::wait_for(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit,
                                          std::size_t* from) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  std::size_t i = from ? *from : 0;
  for (;;) {
    for (; i < events_.size(); ++i) {
      if (!match(events_[i])) continue;
      if (from) *from = i + 1;
      return events_[i];
    }
    if (closed_ || changed_.wait_until(lock, end) == std::cv_status::timeout) {
      for (; i < events_.size(); ++i) {
        if (!match(events_[i])) continue;
        if (from) *from = i + 1;
        return events_[i];
      }
      return std::nullopt;
    }
  }
}

std::optional<Json> LauncherRun::wait_event(const std::string& ev, int view, std::chrono::milliseconds limit,
                                            std::size_t* from) {
  return wait_for([&](const Json& e) { return e.value("ev", "") == ev && (view == 0 || e.value("view", 0) == view); },
                  limit, from);
}

std::vector<Json> LauncherRun::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t LauncherRun::event_count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::string LauncherRun::transcript() const {
  std::string out;
  for (const Json& e : events()) {
    std::string line = e.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (line.size() > 400) line = line.substr(0, 400) + "...";
    out += line + "\n";
  }
  return out + "--- program output:\n" + output();
}

int LauncherRun::send(Json op) {
  std::lock_guard lock(mutex_);
  op["seq"] = ++next_seq_;
  if (line_ == INVALID_SOCKET || !send_all(line_, op.dump() + "\n")) throw std::runtime_error("the double is not connected");
  return next_seq_;
}

Json LauncherRun::refs() {
  std::size_t from = event_count();
  const int seq = send({{"op", "refs"}});
  auto answer = wait_for([seq](const Json& e) { return e.value("ev", "") == "refs" && e.value("seq", 0) == seq; }, 30s, &from);
  return answer ? *answer : Json{{"faults", {"no answer"}}};
}

std::optional<DWORD> LauncherRun::wait_exit(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 0;
  GetExitCodeProcess(process_, &status);
  return status;
}

std::string LauncherRun::output() const { return read_all(folder_.path() / L"output.txt"); }

std::optional<Json> LauncherRun::exit_report() const {
  const fs::path file = folder_.path() / L"double-report.json";
  if (!fs::exists(file)) return std::nullopt;
  Json report = Json::parse(read_all(file), nullptr, false);
  if (report.is_discarded()) return std::nullopt;
  return report;
}

HWND LauncherRun::main_window() {
  auto controller = wait_event("controller", 1);
  if (!controller) return nullptr;
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>((*controller)["parent"].get<std::uint64_t>()));
}

void Page::load() {
  std::size_t from = 0;
  auto document = run_.wait_for(
      [this](const Json& e) { return e.value("ev", "") == "document" && e.value("view", 0) == view_ && e.value("ok", false); },
      std::chrono::seconds(60), &from);
  if (!document) throw std::runtime_error("the page did not load:\n" + run_.transcript());
  post({{"kind", "ready"}});
}

void Page::post(const Json& message, const std::vector<std::string>& files) {
  Json op = {{"op", "post"}, {"view", view_}, {"message", message}};
  if (!files.empty()) op["files"] = files;
  run_.send(op);
}

std::optional<std::string> Page::next_batch(std::chrono::milliseconds limit) {
  auto m = run_.wait_event("message", view_, limit, &cursor_);
  if (!m) return std::nullopt;
  const std::string text = m->contains("text") ? (*m)["text"].get<std::string>() : (*m)["json"].get<std::string>();
  Json batch = Json::parse(text, nullptr, false);
  if (batch.is_array())
    for (auto& item : batch) messages_.push_back(item);
  post({{"kind", "delivered"}});
  return text;
}

std::optional<Page::Reply> Page::call(const std::string& cmd, const Json& args, std::chrono::milliseconds limit) {
  const double id = next_id_++;
  post({{"id", id}, {"cmd", cmd}, {"args", args}});
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto batch = next_batch(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!batch) return std::nullopt;
    Json parsed = Json::parse(*batch, nullptr, false);
    if (!parsed.is_array()) continue;
    for (const Json& m : parsed)
      if (m.value("kind", "") == "reply" && m.value("id", 0.0) == id) return Reply{*batch, m};
  }
  return std::nullopt;
}

std::optional<Json> Page::event(const std::string& event, std::size_t from, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t seen = from;
  for (;;) {
    for (; seen < messages_.size(); ++seen)
      if (messages_[seen].value("kind", "") == "event" && messages_[seen].value("event", "") == event)
        return messages_[seen];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !next_batch(left)) return std::nullopt;
  }
}

std::optional<Json> Page::reply(double id, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t seen = 0;
  for (;;) {
    for (; seen < messages_.size(); ++seen)
      if (messages_[seen].value("kind", "") == "reply" && messages_[seen].value("id", 0.0) == id) return messages_[seen];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !next_batch(left)) return std::nullopt;
  }
}

WindowBox window_box(HWND w) {
  WindowBox box;
  GetWindowRect(w, &box.outer);
  GetClientRect(w, &box.client);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  OffsetRect(&box.client, origin.x, origin.y);
  return box;
}

}  // namespace kav::test
