#include "platform/target.h"

namespace kav::platform {

const TargetPlatform& windows_target() {
  static constexpr TargetPlatform value{
      .os_name = "windows",
      .arch = "x86_64",
      .runtime_platform = "windows-x64",
      .java_program = "bin\\javaw.exe",
      .classpath_separator = ";",
      .device_names = true,
      .executable_bits = false,
      .links = false,
  };
  return value;
}

const TargetPlatform& linux_target() {
  static constexpr TargetPlatform value{
      .os_name = "linux",
      .arch = "x86_64",
      .runtime_platform = "linux",
      .java_program = "bin/java",
      .classpath_separator = ":",
      .device_names = false,
      .executable_bits = true,
      .links = true,
  };
  return value;
}

const TargetPlatform& host_target() {
#ifdef _WIN32
  return windows_target();
#else
  return linux_target();
#endif
}

}  // namespace kav::platform
