#include "platform/windows/start.h"

#include <algorithm>
#include <optional>

#include "platform/env.h"

namespace kav::platform::win {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as such unless a quote follows: then each is doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows the trailing backslashes.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The program name ends at the next quote whatever it holds, so it is quoted as it is.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) line += L" " + quote_argument(widen(arg));
  return line;
}

std::expected<Started, DWORD> create_process(const ProcessStart& start) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<HANDLE> inherited;
  std::vector<unsigned char> attribute_buffer;
  BOOL inherit = FALSE;
  DWORD flags = start.flags;
  if (start.redirect) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = start.in;
    info.StartupInfo.hStdOutput = start.out;
    info.StartupInfo.hStdError = start.err;
    // Only these handles reach the child, not every inheritable one the launcher holds.
    for (HANDLE h : {start.in, start.out, start.err}) {
      if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_buffer.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size)) return std::unexpected(GetLastError());
    if (!UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DWORD error = GetLastError();
      DeleteProcThreadAttributeList(info.lpAttributeList);
      return std::unexpected(error);
    }
    inherit = TRUE;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring line = start.command_line;  // CreateProcessW may write into it
  const std::wstring dir = start.working_dir.wstring();
  PROCESS_INFORMATION process{};
  BOOL ok = CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &info.StartupInfo, &process);
  DWORD error = ok ? 0 : GetLastError();
  if (info.lpAttributeList) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::unexpected(error);
  CloseHandle(process.hThread);
  return Started{Handle(process.hProcess), process.dwProcessId};
}

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& name) {
  if (name.is_absolute()) return name;
  if (name.empty() || name.has_parent_path()) return std::nullopt;
  std::vector<std::wstring> names{name.wstring()};
  if (!name.has_extension()) names.push_back(name.wstring() + L".exe");
  std::wstring dirs = widen(env_var("PATH").value_or(""));
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(L';', start);
    if (end == std::wstring::npos) end = dirs.size();
    std::filesystem::path dir(dirs.substr(start, end - start));
    start = end + 1;
    // Relative entries would search the working folder.
    if (!dir.is_absolute()) continue;
    for (const std::wstring& candidate : names) {
      std::filesystem::path full = dir / candidate;
      DWORD attributes = GetFileAttributesW(full.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return full;
    }
  }
  return std::nullopt;
}

}  // namespace kav::platform::win
