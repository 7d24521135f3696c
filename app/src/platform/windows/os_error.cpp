#include "platform/os_error.h"

#include "platform/file_io.h"

#include "platform/windows/wide.h"

namespace kav::platform {

std::string os_error_text(const std::error_code& error) {
  // The launcher's own refusals are no operating-system errors and carry no number.
  if (error.category() == file_refusal_category()) return error.message();
  std::string text = error.category() == std::system_category() ? win::win32_message(static_cast<DWORD>(error.value()))
                                                                 : error.message();
  return text + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int error_number) { return os_error_text(win::error_from_win32(static_cast<DWORD>(error_number))); }

}  // namespace kav::platform
