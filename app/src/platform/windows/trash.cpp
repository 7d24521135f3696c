// The recycle bin through the shell's file operation, silent and undoable.
#include "platform/trash.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace kav::platform {

TrashFailure trash_failure(int code) {
  // Only a sharing or lock violation means that another program holds the file.
  const bool in_use = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  // The shell still answers some failures with its old codes, which are no system error codes:
  // their system texts would say something else entirely.
  switch (code) {
    case 0x78: return {in_use, code, "access denied"};                       // DE_ACCESSDENIEDSRC
    case 0x7C: return {in_use, code, "invalid path, or a path that is too long"};  // DE_INVALIDFILES
    default: return {in_use, code, win::win32_message(static_cast<DWORD>(code))};
  }
}

std::expected<void, TrashFailure> move_to_trash(const std::filesystem::path& path) {
  // Already gone: nothing left to move.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  // A list of one path, ended by two NULs.
  std::wstring from = path.wstring();
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // Something too big for the recycle bin would be deleted for good without a word: Windows asks
  // the player first instead, and a "no" leaves it where it is.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI | FOF_WANTNUKEWARNING;
  const int code = SHFileOperationW(&operation);
  if (code == 0 && !operation.fAnyOperationsAborted) return {};
  if (code == 0) return std::unexpected(TrashFailure{false, ERROR_CANCELLED, win::win32_message(ERROR_CANCELLED)});
  return std::unexpected(trash_failure(code));
}

}  // namespace kav::platform
