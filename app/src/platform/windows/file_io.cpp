// Whole-file reads and writes through the Windows API with UTF-16 names. A read opens only
// files on a disk (no pipes, consoles or devices, which could block) and never asks for more
// than the file holds or the caller allows.
#include "platform/file_io.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

std::mutex& failures_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::wstring, std::error_code>& failures() {
  static std::map<std::wstring, std::error_code> f;
  return f;
}

std::error_code injected_failure(const std::filesystem::path& path) {
  std::lock_guard lock(failures_mutex());
  if (failures().empty()) return {};
  auto it = failures().find(path.lexically_normal().wstring());
  return it == failures().end() ? std::error_code{} : it->second;
}

}  // namespace

void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error) {
  std::lock_guard lock(failures_mutex());
  if (error) failures()[path.lexically_normal().wstring()] = error;
  else failures().erase(path.lexically_normal().wstring());
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  out.clear();
  if (auto injected = injected_failure(path)) return injected;
  // Backup semantics let a folder open too, so that it is told apart from a missing file. While
  // another writer puts a new file in the place of this one, opening it is refused for a moment:
  // that is tried again briefly.
  win::Handle file;
  DWORD error = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) break;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(2);
  }
  if (!file) {
    // A regular file where a folder of the path should be: the same answer as on Linux.
    if (error == ERROR_PATH_NOT_FOUND) {
      for (auto parent = path.parent_path(); !parent.empty() && parent != parent.root_path(); parent = parent.parent_path()) {
        DWORD attributes = GetFileAttributesW(parent.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::not_a_directory);
        break;
      }
    }
    return win::error_from_win32(error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return win::last_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return win::last_error();
  const std::size_t want = std::min(static_cast<std::size_t>(size.QuadPart), limit);
  out.resize(want);
  std::size_t got = 0;
  while (got < want) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(want - got, 1u << 20));
    DWORD read = 0;
    if (!ReadFile(file.get(), out.data() + got, chunk, &read, nullptr)) {
      auto error = win::last_error();
      out.clear();
      return error;
    }
    if (read == 0) break;  // the file shrank meanwhile
    got += read;
  }
  out.resize(got);
  return {};
}

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool /*owner_only*/) {
  // A file under the user's profile is the user's alone already by the folder's inherited access
  // list; secrets are protected by data protection besides.
  win::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win::last_error();
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), data, chunk, &written, nullptr)) return win::last_error();
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(file.get())) return win::last_error();
  return {};
}

std::error_code make_owner_only_folder(const std::filesystem::path& path) {
  // The roaming application-data folder is private to its user; the launcher home inherits that.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::last_error();
  return {};
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On NTFS a rename within one folder replaces the target in one step. A program that has the
  // target open without sharing its deletion (a reader, a virus scanner, the indexer) blocks the
  // replacement until it closes the file, which is soon: the rename is tried again for about a
  // second before the error counts.
  // A folder in the target's place is never replaced, as rename() answers on Linux.
  DWORD target = GetFileAttributesW(to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY))
    return std::make_error_code(std::errc::is_a_directory);
  DWORD error = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    Sleep(attempt < 10 ? 1 : 30);
  }
  return win::error_from_win32(error);
}

}  // namespace kav::platform
