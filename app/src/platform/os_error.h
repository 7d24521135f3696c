#pragma once
// The operating system's words for a failure, the way messages show them.
#include <string>
#include <system_error>

namespace kav::platform {

// "<text> (os error <code>)".
std::string os_error_text(const std::error_code& error);
// The same for an error number of the operating system (errno on Linux, a Windows error code on
// Windows).
std::string os_error_text(int error_number);

}  // namespace kav::platform
