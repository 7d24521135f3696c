// The recycle bin through the shell's file operation, silent and undoable.
#include "platform/trash.h"

#include <windows.h>
#include <shellapi.h>
#include <objbase.h>

#include "platform/windows/dialog_owner.h"
#include "platform/windows/wide.h"

namespace kav::platform {

namespace {

// Only a sharing or lock violation means that another program holds the file.
bool held_by_another_program(int code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

}  // namespace

TrashFailure trash_failure(int code) {
  const bool in_use = held_by_another_program(code);
  // The shell still answers some failures with its old codes, which are no system error codes:
  // their system texts would say something else entirely.
  switch (code) {
    case 0x78: return {in_use, code, "access denied"};                       // DE_ACCESSDENIEDSRC
    case 0x7C: return {in_use, code, "invalid path, or a path that is too long"};  // DE_INVALIDFILES
    default: return {in_use, code, win::win32_message(static_cast<DWORD>(code))};
  }
}

std::expected<void, TrashFailure> move_to_trash(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Only a path that is not there is already gone. One that cannot be looked at (access denied,
    // a name Windows refuses, wildcards among them) may still be there: it is reported and never
    // reaches the shell, which would read wildcards as a pattern.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    const int code = static_cast<int>(error);
    return std::unexpected(TrashFailure{held_by_another_program(code), code, win::win32_message(error)});
  }
  // A list of one path, ended by two NULs.
  std::wstring from = path.wstring();
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  // A question opens in front of the launcher's window, which it holds until answered.
  operation.hwnd = win::dialog_owner();
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // Something too big for the recycle bin would be deleted for good without a word: Windows asks
  // the player first instead, and a "no" leaves it where it is.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI | FOF_WANTNUKEWARNING;
  // The shell's operation needs COM on the calling thread, a command's own thread among them.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const int code = SHFileOperationW(&operation);
  if (SUCCEEDED(com)) CoUninitialize();
  if (code == 0 && !operation.fAnyOperationsAborted) return {};
  if (code == 0) return std::unexpected(TrashFailure{false, ERROR_CANCELLED, win::win32_message(ERROR_CANCELLED)});
  return std::unexpected(trash_failure(code));
}

}  // namespace kav::platform
