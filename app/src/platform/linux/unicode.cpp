#include "platform/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace kav::platform {
namespace {

// The C library's tables for UTF-8, whatever locale the process runs in.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

char32_t lower_code_point(char32_t cp) {
  const locale_t locale = unicode_locale();
  if (!locale) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
}

}  // namespace kav::platform
