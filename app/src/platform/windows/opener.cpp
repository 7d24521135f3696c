// The opener on Windows: Explorer for folders and files, the URL handler of url.dll for links,
// each started without waiting and with its handles closed at once.
#include "platform/opener.h"

#include "platform/os_error.h"
#include "platform/sys.h"
#include "platform/windows/start.h"

namespace kav::platform {
namespace {

// Explorer lives in the Windows folder, rundll32 in the system folder; neither is looked up on
// PATH or in the working folder.
std::filesystem::path windows_program(const wchar_t* name, bool system_folder) {
  wchar_t folder[MAX_PATH];
  UINT size = system_folder ? GetSystemDirectoryW(folder, MAX_PATH) : GetWindowsDirectoryW(folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return name;
  return std::filesystem::path(std::wstring(folder, size)) / name;
}

std::expected<void, std::string> start(const std::filesystem::path& program, const std::wstring& tail, DWORD flags) {
  auto started = win::create_process(win::plain_start(program, L"\"" + program.wstring() + L"\" " + tail, flags));
  if (!started) return std::unexpected(os_error_text(static_cast<int>(started.error())));
  return {};
}

std::expected<void, std::string> open_in_explorer(const std::filesystem::path& path) {
  return start(windows_program(L"explorer.exe", false), win::quote_argument(path.wstring()), 0);
}

class ShellOpener final : public Opener {
 public:
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    return open_in_explorer(folder);
  }

  // Explorer hands a file to the program associated with it.
  std::expected<void, std::string> open_text_file(const std::filesystem::path& file) override {
    return open_in_explorer(file);
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    return start(windows_program(L"rundll32.exe", true),
                 L"url.dll,FileProtocolHandler " + win::quote_argument(win::widen(url)), CREATE_NO_WINDOW);
  }

  // Explorer reads "/select," and the quoted path as one argument of its own syntax, so it goes
  // into the command line as it is.
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    return start(windows_program(L"explorer.exe", false), L"/select,\"" + file.wstring() + L"\"", 0);
  }
};

}  // namespace

Opener& sys::opener() {
  static ShellOpener system;
  return system;
}

}  // namespace kav::platform
