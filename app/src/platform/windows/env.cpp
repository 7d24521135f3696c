// The user's folders on Windows: the variables the launcher's documents name (APPDATA,
// USERPROFILE), and the shell's known folders when a variable is missing or not absolute.
#include "platform/env.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

std::optional<std::wstring> wide_var(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  value.resize(got);
  return value;
}

std::optional<std::filesystem::path> absolute_var(const wchar_t* name) {
  auto value = wide_var(name);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* folder = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder)) && folder) out = folder;
  CoTaskMemFree(folder);
  // No folder anywhere: relative to the working folder, as the launcher's documents say.
  return out.empty() ? std::filesystem::path(L".") : out;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  auto value = wide_var(win::widen(name).c_str());
  if (!value) return std::nullopt;
  return win::narrow(*value);
}

std::filesystem::path appdata_dir() {
  if (auto value = absolute_var(L"APPDATA")) return *value;
  return known_folder(FOLDERID_RoamingAppData);
}

std::filesystem::path user_profile_dir() {
  if (auto value = absolute_var(L"USERPROFILE")) return *value;
  return known_folder(FOLDERID_Profile);
}

std::filesystem::path home_dir() {
  if (auto value = absolute_var(L"HOME")) return *value;
  return user_profile_dir();
}

}  // namespace kav::platform
