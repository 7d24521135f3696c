#pragma once
// Shared by the fuzz targets: a failed property stops the run with a report, like a crash does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Every target ends an input with `return verdict(accepted)`: whether the reader took it as a
// whole document. With KAV_FUZZ_VERDICTS set the verdict is written to stderr, one line per input;
// fuzz/make-corpus and scripts/fuzz check every seed with it.
inline int verdict(bool accepted) {
  static const bool report = std::getenv("KAV_FUZZ_VERDICTS") != nullptr;
  if (report) std::fprintf(stderr, "kav-fuzz-verdict: %s\n", accepted ? "accepted" : "refused");
  return 0;
}

// Targets that read or write files work in a home folder of their own (the launcher's folders are
// computed from HOME), made at the first call and removed when the process ends.
inline const std::filesystem::path& fuzz_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kav-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::filesystem::path made(pattern);
    for (const char* name : {"HOME", "APPDATA", "USERPROFILE"}) setenv(name, made.c_str(), 1);
    setenv("XDG_DATA_HOME", (made / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (made / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (made / ".cache").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_home(), ec);
    });
    return made;
  }();
  return home;
}

// Writes a whole file for a target, creating its folder.
inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A whole file as a target wrote or the launcher left it; empty when there is none.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when `path` lies inside `folder` (both compared lexically, after normalizing).
inline bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto base = folder.lexically_normal(), full = path.lexically_normal();
  auto rel = full.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != "." && !rel.is_absolute();
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n;
  }
  return true;
}
