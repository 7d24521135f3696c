// The official Minecraft Launcher on Windows: the Store app first, else the classic program.
#include "platform/official_launcher.h"

#include "platform/env.h"
#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<OfficialLocation> locate_official_launcher() {
  if (auto local = env_var("LOCALAPPDATA")) {
    if (is_folder(std::filesystem::path(win::widen(*local)) / L"Packages" / L"Microsoft.4297127D64EC6_8wekyb3d8bbwe"))
      return OfficialStoreApp{};
  }
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    auto folder = env_var(variable);
    if (!folder) continue;
    auto program = std::filesystem::path(win::widen(*folder)) / L"Minecraft Launcher" / L"MinecraftLauncher.exe";
    if (is_file(program)) return OfficialProgram{program};
  }
  return std::nullopt;
}

}  // namespace kav::platform
