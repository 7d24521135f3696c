// The recycle bin through the shell's file operation, silent and undoable.
#include "platform/trash.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace kav::platform {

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
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  int code = SHFileOperationW(&operation);
  if (code == 0) return {};
  // 32 is a sharing violation; 120 and 124 are what the shell answers for a file held open.
  bool in_use = code == 32 || code == 120 || code == 124;
  return std::unexpected(TrashFailure{in_use, code, win::win32_message(static_cast<DWORD>(code))});
}

}  // namespace kav::platform
