// The opener on Windows: Explorer for folders and files, the URL handler of url.dll for links,
// each started without waiting and with its handles closed at once.
#include "platform/opener.h"

#include <mutex>
#include <utility>

#include "platform/os_error.h"
#include "platform/sys.h"
#include "platform/windows/opener.h"
#include "platform/windows/start.h"

namespace kav::platform {
namespace {

std::mutex program_folder_mutex;
std::filesystem::path& program_folder_for_tests() {
  static std::filesystem::path folder;
  return folder;
}

// Explorer lives in the Windows folder, rundll32 in the system folder; neither is looked up on
// PATH or in the working folder.
std::filesystem::path windows_program(const wchar_t* name, bool system_folder) {
  {
    std::lock_guard lock(program_folder_mutex);
    if (!program_folder_for_tests().empty()) return program_folder_for_tests() / name;
  }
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

// Explorer splits its command line at commas and equals signs, not at blanks, and reads a field in
// quotes as one: a path goes in quotes whatever it holds (Windows allows no quote in a name).
std::wstring explorer_field(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

std::expected<void, std::string> open_in_explorer(const std::filesystem::path& path) {
  return start(windows_program(L"explorer.exe", false), explorer_field(path), 0);
}

// url.dll has no wide entry point, so rundll32 hands it the line in the ANSI code page, where a
// character outside it would turn into "?": the bytes of the link's UTF-8 beyond ASCII go
// percent-encoded instead, the link's ASCII form.
std::wstring ascii_link(const std::string& url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : url) {
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(L'%');
      out.push_back(static_cast<wchar_t>(hex[c >> 4]));
      out.push_back(static_cast<wchar_t>(hex[c & 15]));
    }
  }
  return out;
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
                 L"url.dll,FileProtocolHandler " + win::quote_argument(ascii_link(url)), CREATE_NO_WINDOW);
  }

  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    return start(windows_program(L"explorer.exe", false), L"/select," + explorer_field(file), 0);
  }
};

}  // namespace

win::ScopedShellProgramFolder::ScopedShellProgramFolder(std::filesystem::path folder) {
  std::lock_guard lock(program_folder_mutex);
  previous_ = std::exchange(program_folder_for_tests(), std::move(folder));
}

win::ScopedShellProgramFolder::~ScopedShellProgramFolder() {
  std::lock_guard lock(program_folder_mutex);
  program_folder_for_tests() = std::move(previous_);
}

Opener& sys::opener() {
  static ShellOpener system;
  return system;
}

}  // namespace kav::platform
