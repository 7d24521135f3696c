#pragma once
// Text and errors at the edge of the Windows API: the launcher speaks UTF-8, Windows UTF-16.
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace kav::platform::win {

// UTF-8 → UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 → UTF-8; lone surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// A Windows error code as the launcher's error value: the codes the launcher tells apart (missing
// file, folder in the way, access denied, ...) in the generic category, where the Linux build has
// them too; any other code in the system category.
std::error_code error_from_win32(DWORD code);
inline std::error_code last_error() { return error_from_win32(GetLastError()); }

// The system's text for a Windows error code, without the trailing line break.
std::string win32_message(DWORD code);

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kav::platform::win
