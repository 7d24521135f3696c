// A stand-in for javaw.exe in the tests of the Windows layer: writes every argument it received,
// as read by the C runtime, to its standard output as one JSON string per line, UTF-8.
// KAV_ECHO_CHILD=1 makes it start one more copy of itself first and write "child <pid>";
// KAV_ECHO_STAY_MS keeps it running that long after writing (until it is ended);
// KAV_ECHO_UNTIL_EOF=1 keeps it running until its standard input ends, then it ends by itself
// with status 0, as a game does that the player quits.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_out(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t flag[8] = {};
  if (GetEnvironmentVariableW(L"KAV_ECHO_CHILD", flag, 8) > 0 && flag[0] == L'1') {
    SetEnvironmentVariableW(L"KAV_ECHO_CHILD", nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" child";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION child{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &info, &child)) {
      write_out("child " + std::to_string(child.dwProcessId) + "\n");
      CloseHandle(child.hThread);
      CloseHandle(child.hProcess);
    }
  }
  for (int i = 1; i < argc; ++i) write_out(json_string(utf8(argv[i])) + "\n");
  wchar_t stay[32] = {};
  if (GetEnvironmentVariableW(L"KAV_ECHO_STAY_MS", stay, 32) > 0) Sleep(static_cast<DWORD>(std::wcstoul(stay, nullptr, 10)));
  wchar_t until_eof[8] = {};
  if (GetEnvironmentVariableW(L"KAV_ECHO_UNTIL_EOF", until_eof, 8) > 0 && until_eof[0] == L'1') {
    char chunk[256];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) && n > 0) {
    }
  }
  return 0;
}
