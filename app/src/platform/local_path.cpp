#include "platform/local_path.h"

#include <cstdint>

namespace kav::platform {
namespace {

// No code point below 32 or from 127 to 159; bytes that are not valid UTF-8 do not hide one.
bool free_of_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) return false;
    // U+0080..U+009F is C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

bool is_local_absolute_path_windows(std::string_view text) {
  if (text.size() < 4) return false;
  char drive = text[0];
  bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  return letter && text[1] == ':' && (text[2] == '\\' || text[2] == '/') && free_of_control_characters(text);
}

bool is_local_absolute_path_posix(std::string_view text) {
  return text.starts_with('/') && !text.starts_with("//") && free_of_control_characters(text);
}

bool is_local_absolute_path(std::string_view text) {
#ifdef _WIN32
  return is_local_absolute_path_windows(text);
#else
  return is_local_absolute_path_posix(text);
#endif
}

}  // namespace kav::platform
