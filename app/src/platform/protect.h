#pragma once
// Protecting data for the current user, the stand-in for Windows data protection: only this user
// on this machine can read it back, and only with the same label.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kav::platform {

// Encrypts `plain`; `label` is bound to the result (it is not key material).
std::expected<std::string, std::string> protect_data(std::string_view plain, std::string_view label);

// Decrypts what `protect_data` made with the same label; fails for damaged data, another label or
// another user's key.
std::expected<std::string, std::string> unprotect_data(std::string_view blob, std::string_view label);

#ifndef _WIN32
// Where the user's key of the Linux stand-in lives (outside the launcher home). Windows keeps
// the user's keys itself.
std::filesystem::path protection_key_path();
#endif

}  // namespace kav::platform
