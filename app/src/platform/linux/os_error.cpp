#include "platform/os_error.h"

#include "platform/file_io.h"

namespace kav::platform {

std::string os_error_text(const std::error_code& error) {
  // The launcher's own refusals are no operating-system errors and carry no number.
  if (error.category() == file_refusal_category()) return error.message();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::system_category()));
}

}  // namespace kav::platform
