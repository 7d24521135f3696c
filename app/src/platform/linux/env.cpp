#include "platform/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/native_path.h"

namespace kav::platform {
namespace {

std::optional<std::filesystem::path> absolute_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return path_from_text(value);
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() {
  if (auto home = absolute_var("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return path_from_text(found->pw_dir);
  // No home anywhere: the root keeps paths absolute, and writes there fail loudly.
  return path_from_text("/");
}

std::filesystem::path appdata_dir() {
  if (auto value = absolute_var("APPDATA")) return *value;
  return home_dir();
}

std::filesystem::path user_profile_dir() {
  if (auto value = absolute_var("USERPROFILE")) return *value;
  return home_dir();
}

}  // namespace kav::platform
