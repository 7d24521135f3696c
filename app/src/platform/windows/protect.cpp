// Windows data protection: the blob is what CryptProtectData gives, readable only by the same
// user; the label goes in as the optional entropy, so another label cannot read it either.
#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

std::expected<std::string, std::string> transform(std::string_view input, std::string_view label, bool protect) {
  DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(label.size()), reinterpret_cast<BYTE*>(const_cast<char*>(label.data()))};
  DATA_BLOB out{0, nullptr};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    DWORD code = GetLastError();
    return std::unexpected(protect ? "data protection failed: " + win::win32_message(code)
                                   : "the data is damaged or was protected for another user or label: " +
                                         win::win32_message(code));
  }
  if (!out.pbData) return std::unexpected("data protection gave no output");
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

std::expected<std::string, std::string> protect_data(std::string_view plain, std::string_view label) {
  return transform(plain, label, true);
}

std::expected<std::string, std::string> unprotect_data(std::string_view blob, std::string_view label) {
  return transform(blob, label, false);
}

}  // namespace kav::platform
