#pragma once
// The system's Unicode case tables, independent of the process locale.

namespace kav::platform {

// The lower-case form of one code point; the code point itself when it has none of its own.
char32_t lower_code_point(char32_t cp);

}  // namespace kav::platform
