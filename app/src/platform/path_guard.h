#pragma once
// Included ahead of every source of the launcher (the build passes it with -include): a path joined
// with narrow text does not compile. On Windows the path would read the text's bytes as Latin-1,
// so "Jörg" would become "JÃ¶rg"; text becomes a path only through platform::path_from_text.
// String literals, the ASCII names in the code, may still be joined.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kav {

std::filesystem::path operator/(const std::filesystem::path&, const std::string&) = delete;
std::filesystem::path operator/(const std::filesystem::path&, std::string_view) = delete;
std::filesystem::path& operator/=(std::filesystem::path&, const std::string&) = delete;
std::filesystem::path& operator/=(std::filesystem::path&, std::string_view) = delete;
std::filesystem::path& operator+=(std::filesystem::path&, const std::string&) = delete;
std::filesystem::path& operator+=(std::filesystem::path&, std::string_view) = delete;

// Beside the two deleted joins a literal would match three operators equally well; this one takes
// it exactly.
template <std::size_t N>
std::filesystem::path operator/(const std::filesystem::path& base, const char (&name)[N]) {
  return base / std::filesystem::path(name);
}

}  // namespace kav
