#pragma once
// The user's folders as the environment names them.
//
// On Windows the launcher's roots live in APPDATA and USERPROFILE. Elsewhere a variable counts
// only when it is set to an absolute path; otherwise the user's home folder stands in, so a
// launcher started from any working folder never writes relative to it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kav::platform {

// The variable's value as the operating system holds it; nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);

// The roaming application-data folder: APPDATA when absolute, else the home folder.
std::filesystem::path appdata_dir();
// The user's profile folder: USERPROFILE when absolute, else the home folder.
std::filesystem::path user_profile_dir();
// The home folder: HOME when absolute, else the account's entry in the user database.
std::filesystem::path home_dir();

}  // namespace kav::platform
