#include "platform/unicode.h"

#include <windows.h>

namespace kav::platform {

char32_t lower_code_point(char32_t cp) {
  wchar_t in[2];
  int size = 1;
  if (cp >= 0x10000) {
    if (cp > 0x10FFFF) return cp;
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    size = 2;
  } else {
    if (cp >= 0xD800 && cp <= 0xDFFF) return cp;
    in[0] = static_cast<wchar_t>(cp);
  }
  wchar_t out[4];
  int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, size, out, 4, nullptr, nullptr, 0);
  if (got == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (got == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
  return cp;
}

}  // namespace kav::platform
