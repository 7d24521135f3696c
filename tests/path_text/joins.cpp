// Compiled by the tests with the launcher's path guard: as it is it must compile; with KAV_JOIN set
// to one of the joins below it must not.
#include <filesystem>
#include <string>
#include <string_view>

namespace kav::check {

std::filesystem::path allowed(const std::filesystem::path& base, const std::filesystem::path& name) {
  auto path = base / "literal" / name;
  path /= "more";
  path += ".json";
  return path;
}

#if KAV_JOIN == 1
std::filesystem::path refused(const std::filesystem::path& base, const std::string& name) { return base / name; }
#elif KAV_JOIN == 2
std::filesystem::path refused(const std::filesystem::path& base, std::string_view name) { return base / name; }
#elif KAV_JOIN == 3
std::filesystem::path refused(std::filesystem::path base, const std::string& name) { return base /= name; }
#elif KAV_JOIN == 4
std::filesystem::path refused(std::filesystem::path base, const std::string& name) { return base += name; }
#elif KAV_JOIN == 5
std::filesystem::path refused(const std::filesystem::path& base, const std::string& name) { return base / (name + ".json"); }
#endif

}  // namespace kav::check
