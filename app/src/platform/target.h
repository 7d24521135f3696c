#pragma once
// The facts about the system the game runs on, as the game's documents and Mojang's runtimes
// name them. They travel as one value so that the Windows facts the launcher is made for can be
// pinned by tests while a build on another system installs a game that really starts there.
#include <string_view>

namespace kav::platform {

struct TargetPlatform {
  std::string_view os_name;           // `os.name` of library and argument rules
  std::string_view arch;              // `os.arch` of those rules
  std::string_view runtime_platform;  // platform key of Mojang's Java runtime list
  std::string_view java_program;      // the Java program inside a runtime folder ("/" or "\" separated)
  std::string_view classpath_separator;
  bool device_names;      // "CON", "NUL", "COM1", ... are devices, never files
  bool executable_bits;   // runtime files marked executable get the execute permission
  bool links;             // "link" entries of runtime manifests become symbolic links
};

// Windows on x86-64, exactly as the launcher's documents describe it.
const TargetPlatform& windows_target();
// Linux on x86-64.
const TargetPlatform& linux_target();
// The value of the system this build runs on.
const TargetPlatform& host_target();

}  // namespace kav::platform
