#pragma once
// The narrow forms that the two Java settings may take before they reach the game's process.
#include <expected>
#include <string>
#include <string_view>

namespace kav::core {

// A full local path to the Java program, by the rule of the platform the launcher runs on.
bool check_custom_java(std::string_view path);
// Windows: a drive path ("C:\...") to java.exe or javaw.exe (any letter case), no "..", no "/",
// no control character.
bool check_custom_java_windows(std::string_view path);
// Elsewhere: an absolute path ("/...", not "//") to a program named exactly "java", no "..",
// no "\", no control character.
bool check_custom_java_posix(std::string_view path);

// Extra Java options: at most 2000 bytes and 64 options, each of an allowed form. Fails with
// the translated "Zu viele Java-Argumente." or "Java-Argument nicht erlaubt: {arg}".
std::expected<void, std::string> check_java_args(std::string_view text);

// ASCII letters, digits and "+,-._" only; the empty text passes.
bool is_setting_text(std::string_view text);

}  // namespace kav::core
