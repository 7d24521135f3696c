// Reads and writes through the Windows API with UTF-16 names. A read opens only files on a disk
// (no pipes, consoles or devices, which could block) and never asks for more than the file holds
// or the caller allows.
#include "platform/file_io.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

// The rename with POSIX semantics (Windows 10 1607 and later, on NTFS) replaces the target also
// while others hold it open sharing its deletion, as every reader of the launcher does; they keep
// reading the old file. False where the system or the disk lacks it, or the rename failed.
bool replace_sharing_readers(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The name itself is moved: a link in its place is renamed as a link, never followed.
  win::Handle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!source) return false;
  const std::wstring name = std::filesystem::absolute(to).wstring();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  // FileRenameInfoEx, which the compiler's headers name only for a newer target than ours.
  constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(source.get(), rename_info_ex, info, static_cast<DWORD>(buffer.size()));
}

}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path, Links links) {
  if (auto injected = shared::read_failure_for_tests(path)) return std::unexpected(injected);
  // Backup semantics let a folder open too, so that it is told apart from a missing file. While
  // another writer puts a new file in the place of this one, opening it is refused for a moment:
  // that is tried again briefly. Opening a pipe, a console or a device returns at once; what was
  // opened is looked at before anything is read.
  win::Handle file;
  DWORD error = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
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
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
          return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        break;
      }
    }
    return std::unexpected(win::error_from_win32(error));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(make_error_code(FileRefusal::NotRegularFile));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(win::last_error());
  if (links == Links::Refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(win::last_error());
  return ReadableFile(reinterpret_cast<std::intptr_t>(file.release()), static_cast<std::uint64_t>(size.QuadPart));
}

void sys::close_handle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

std::error_code ReadableFile::read_at(std::uint64_t offset, std::size_t count, std::string& out) const {
  char chunk[65536];
  while (count > 0) {
    // The offset travels with each read, so reads from several threads do not move each other.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), chunk, static_cast<DWORD>(std::min(sizeof chunk, count)), &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return win::last_error();
    }
    if (read == 0) break;
    out.append(chunk, read);
    offset += read;
    count -= read;
  }
  return {};
}

namespace {

std::error_code write_all(HANDLE file, const char* data, std::size_t left) {
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return win::last_error();
    data += written;
    left -= written;
  }
  return {};
}

// CREATE_NEW fails for any name that exists; with the reparse-point flag a link there is never
// followed either.
HANDLE create_new(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<TemporaryFile, std::error_code> TemporaryFile::create(const std::filesystem::path& target,
                                                                    std::string_view suffix, bool /*owner_only*/) {
  if (auto injected = shared::write_failure_for_tests(target)) return std::unexpected(injected);
  // A file under the user's profile is the user's alone already by the folder's inherited access
  // list; secrets are protected by data protection besides.
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 16 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    std::filesystem::path path = shared::temporary_name(target, suffix);
    win::Handle file(create_new(path));
    if (file) return TemporaryFile(std::move(path), reinterpret_cast<std::intptr_t>(file.release()));
    error = GetLastError();
  }
  return std::unexpected(win::error_from_win32(error));
}

std::error_code TemporaryFile::write(std::string_view bytes) {
  return write_all(reinterpret_cast<HANDLE>(handle_), bytes.data(), bytes.size());
}

std::error_code sys::copy_permissions(std::intptr_t, std::intptr_t) { return {}; }

std::error_code TemporaryFile::replace(const std::filesystem::path& target, bool flush) {
  std::error_code result;
  if (flush && !FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) result = win::last_error();
  CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
  if (!result) result = replace_file(path_, target);
  if (result) discard();
  else path_.clear();
  return result;
}

std::optional<std::chrono::system_clock::time_point> remove_if_stale(
    const std::filesystem::path& path, std::chrono::system_clock::time_point stale_before) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return std::nullopt;
  ULARGE_INTEGER written{};
  written.LowPart = info.ftLastWriteTime.dwLowDateTime;
  written.HighPart = info.ftLastWriteTime.dwHighDateTime;
  // File times count 100-nanosecond steps from 1601.
  constexpr std::uint64_t steps_before_1970 = 116444736000000000ull;
  const std::int64_t since_1970 = static_cast<std::int64_t>(written.QuadPart - steps_before_1970);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_1970) * 100));
  if (changed > stale_before) return changed;
  DeleteFileW(path.c_str());
  return std::nullopt;
}

std::error_code create_new_empty_file(const std::filesystem::path& path) {
  win::Handle file(create_new(path));
  if (!file) return win::last_error();
  if (!FlushFileBuffers(file.get())) return win::last_error();
  return {};
}

std::expected<ProcessLock, std::error_code> ProcessLock::acquire(const std::filesystem::path& file,
                                                                std::chrono::milliseconds wait) {
  // The name itself is opened: a link or junction in its place is refused, never followed.
  win::Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return std::unexpected(win::last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info))
    return std::unexpected(make_error_code(FileRefusal::NotRegularFile));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // The first byte stands for the whole file. Tried without waiting until the wait is over, so that
  // a holder that never lets go costs the caller its wait and no more.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  DWORD pause = 2;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return std::unexpected(win::error_from_win32(error));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::make_error_code(std::errc::timed_out));
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 20);
  }
  return ProcessLock(reinterpret_cast<std::intptr_t>(handle.release()));
}

void ProcessLock::release() {
  if (handle_ == -1) return;
  HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  OVERLAPPED at{};
  UnlockFileEx(handle, 0, 1, 0, &at);
  CloseHandle(handle);
}

std::error_code make_owner_only_folder(const std::filesystem::path& path) {
  // The roaming application-data folder is private to its user; the launcher home inherits that.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::last_error();
  return {};
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A folder in the target's place is never replaced, as rename() answers on Linux.
  DWORD target = GetFileAttributesW(to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY))
    return std::make_error_code(std::errc::is_a_directory);
  if (replace_sharing_readers(from, to)) return {};
  // On NTFS a rename within one folder replaces the target in one step, but the classic rename
  // refuses while anybody holds the target open, even sharing its deletion (a reader of the
  // launcher, a virus scanner, the indexer). They close it soon: the rename is tried again for
  // about two seconds before the error counts.
  DWORD error = 0;
  for (int attempt = 0; attempt < 80; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    Sleep(attempt < 10 ? 1 : 25);
  }
  return win::error_from_win32(error);
}

}  // namespace kav::platform
