// Processes on Windows: the Toolhelp snapshot for the list, the process's own command line through
// NtQueryInformationProcess, creation times to tell a process from a later one with its id, and
// taskkill for the whole tree.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "platform/windows/start.h"

namespace kav::platform {
namespace {

// ProcessCommandLineInformation: the command line as a UNICODE_STRING (Windows 8.1 and later).
constexpr auto command_line_class = static_cast<PROCESSINFOCLASS>(60);

std::string lower_name(std::wstring name) {
  if (!name.empty()) CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  return win::narrow(name);
}

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::filesystem::path system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT size = GetSystemDirectoryW(folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return name;
  return std::filesystem::path(std::wstring(folder, size)) / name;
}

// Systems without the command-line class (before Windows 8.1, and Wine) keep the line in the
// process's parameters, reached through its environment block.
std::optional<std::string> command_line_from_peb(std::uint32_t pid) {
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  if (!NT_SUCCESS(NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr)) ||
      !basic.PebBaseAddress)
    return std::nullopt;
  const auto read = [&](const void* at, void* into, std::size_t size) {
    SIZE_T got = 0;
    return ReadProcessMemory(process.get(), at, into, size, &got) && got == size;
  };
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read(basic.PebBaseAddress, &peb, sizeof peb) || !peb.ProcessParameters ||
      !read(peb.ProcessParameters, &parameters, sizeof parameters))
    return std::nullopt;
  const UNICODE_STRING& line = parameters.CommandLine;
  if (!line.Buffer || line.Length == 0 || line.Length % sizeof(wchar_t) != 0) return std::nullopt;
  std::wstring text(line.Length / sizeof(wchar_t), L'\0');
  if (!read(line.Buffer, text.data(), line.Length)) return std::nullopt;
  return win::narrow(text);
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
    out.push_back({entry.th32ProcessID, lower_name(entry.szExeFile)});
  return out;
}

bool is_java_program_name(std::string_view name) { return name == "java.exe" || name == "javaw.exe"; }

std::optional<std::string> process_command_line(std::uint32_t pid) {
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  ULONG size = 0;
  NtQueryInformationProcess(process.get(), command_line_class, nullptr, 0, &size);
  if (size >= sizeof(UNICODE_STRING)) {
    std::vector<unsigned char> buffer(size);
    if (NT_SUCCESS(NtQueryInformationProcess(process.get(), command_line_class, buffer.data(), size, &size))) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      if (!text->Buffer || text->Length == 0) return std::nullopt;
      return win::narrow(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
    }
  }
  return command_line_from_peb(pid);
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  // A process that has ended but whose handle someone still holds is gone for the launcher.
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool kill_process_tree(std::uint32_t pid, std::uint64_t start_time) {
  if (pid == 0 || process_start_time(pid) != start_time) return false;
  const auto taskkill = system_program(L"taskkill.exe");
  auto started = win::create_process(win::plain_start(
      taskkill, win::command_line(taskkill, {"/PID", std::to_string(pid), "/T", "/F"}), CREATE_NO_WINDOW));
  if (!started) return false;
  // taskkill ends the tree before it exits; a taskkill that hangs does not hold the caller forever.
  if (WaitForSingleObject(started->process.get(), 30000) != WAIT_OBJECT_0) return false;
  DWORD code = 1;
  return GetExitCodeProcess(started->process.get(), &code) && code == 0;
}

std::string argument_file_bytes(std::string text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  // Java reads argument files in the ANSI code page; what the code page lacks becomes the
  // character Windows substitutes.
  const std::wstring wide = win::widen(text);
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return text;
  std::string out(static_cast<std::size_t>(size), '\0');
  size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  if (size <= 0) return text;
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::expected<GameOutput, std::string> open_game_output(const std::filesystem::path& path) {
  GameOutput output;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Others may read, write and delete the log while the game writes it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  output.out_ = reinterpret_cast<std::intptr_t>(file);
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  output.err_ = reinterpret_cast<std::intptr_t>(copy);
  return output;
}

std::expected<std::uint32_t, std::string> start_game_process(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& working_dir,
                                                             GameOutput output, std::function<void()> ended) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!null_input) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  auto started = win::create_process({.program = program,
                                      .command_line = win::command_line(program, args),
                                      .flags = CREATE_NO_WINDOW,
                                      .redirect = true,
                                      .in = null_input.get(),
                                      .out = as_handle(output.out_),
                                      .err = as_handle(output.err_),
                                      .working_dir = working_dir});
  if (!started) return std::unexpected(os_error_text(static_cast<int>(started.error())));
  const auto pid = static_cast<std::uint32_t>(GetProcessId(started->process.get()));
  if (ended) {
    // The process handle is held until the end is seen, so the id cannot pass to another process first.
    std::thread([process = std::move(started->process), ended = std::move(ended)] {
      WaitForSingleObject(process.get(), INFINITE);
      // The waiting thread must not end the program: what the callback throws is reported and dropped.
      try {
        ended();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Kavelnor Launcher: process end: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Kavelnor Launcher: process end: unknown failure\n");
      }
    }).detach();
  }
  return pid;
}

}  // namespace kav::platform
