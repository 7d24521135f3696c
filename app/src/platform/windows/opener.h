#pragma once
// The test hook of the Windows opener.
#include <filesystem>

namespace kav::platform::win {

// Makes the opener start explorer.exe and rundll32.exe from `folder` instead of the Windows and
// system folders, for the life of the object (tests only: a stand-in there records the command
// line that the real program would read).
class ScopedShellProgramFolder {
 public:
  explicit ScopedShellProgramFolder(std::filesystem::path folder);
  ~ScopedShellProgramFolder();
  ScopedShellProgramFolder(const ScopedShellProgramFolder&) = delete;
  ScopedShellProgramFolder& operator=(const ScopedShellProgramFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace kav::platform::win
