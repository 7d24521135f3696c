#pragma once
// Small UTF-8 helpers shared by the checks of names, paths and options.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::core {

// The code point that starts at byte `i` and its length in bytes. A byte that does not begin a
// valid sequence stands for itself, one byte long, so checks still judge every byte.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// C0 and C1 control characters and DEL (U+0000-U+001F, U+007F-U+009F).
bool is_control(char32_t c);

// The first `n` code points of `s` (all of it when it holds fewer).
std::string_view first_code_points(std::string_view s, std::size_t n);

// `s` without white space at either end, or only at the end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
// The pieces of `text` between runs of white space; none when it holds only white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The bytes as UTF-8 text: every maximal invalid or cut-off sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// ASCII letters in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// The number of code points of UTF-8 text.
std::size_t code_point_count(std::string_view s);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Unicode lower case, code point by code point (simple case mapping); bytes that are no valid
// UTF-8 stay as they are.
std::string to_lower(std::string_view s);

}  // namespace kav::core
