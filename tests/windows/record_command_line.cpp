// A stand-in for the shell's programs (explorer.exe, rundll32.exe) in the opener's tests: writes
// the command line it was started with, exactly as the real program would read it, as UTF-8 to
// "<its own path>.txt". The file appears whole (written beside it, then renamed), so a test that
// sees it can read it at once.
#include <windows.h>

#include <string>

int wmain(int, wchar_t**) {
  const wchar_t* line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);

  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const std::wstring target = std::wstring(self, length) + L".txt";
  const std::wstring temporary = target + L".part";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size()) return 1;
  return MoveFileExW(temporary.c_str(), target.c_str(), 0) ? 0 : 1;
}
