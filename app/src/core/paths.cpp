#include "core/paths.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/env.h"
#include "platform/native_path.h"

namespace kav::core {
namespace {

bool is_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (upper == name) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

std::filesystem::path launcher_home() { return platform::appdata_dir() / ".kavelnor"; }
std::filesystem::path minecraft_dir() { return platform::appdata_dir() / ".minecraft"; }
std::filesystem::path cache_dir() { return launcher_home() / "cache"; }
std::filesystem::path instances_dir() { return launcher_home() / "instances"; }
std::filesystem::path instance_dir(std::string_view mc) { return instances_dir() / platform::path_from_text(mc); }
std::filesystem::path mods_dir(std::string_view mc) { return instance_dir(mc) / "mods"; }
std::filesystem::path meta_dir() { return launcher_home() / "meta"; }
std::filesystem::path libraries_dir() { return meta_dir() / "libraries"; }
std::filesystem::path assets_dir() { return meta_dir() / "assets"; }
std::filesystem::path versions_dir() { return meta_dir() / "versions"; }
std::filesystem::path capes_dir() { return launcher_home() / "capes"; }

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name == "." || name == ".." || name.find("..") != std::string_view::npos) return false;
  if (name.front() == ' ' || name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = code_point_at(name, i);
    i += len;
    if (is_control(cp)) return false;
    if (cp < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos)
      return false;
  }
  std::string_view stem = name.substr(0, name.find('.'));
  return !is_device_name(trim_white_space_end(stem));
}

}  // namespace kav::core
