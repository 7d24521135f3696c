#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path, Links links) {
  if (auto injected = shared::read_failure_for_tests(path)) return std::unexpected(injected);
  const bool follow = links == Links::Follow;
  // Look before opening: a device is never opened at all (opening some has effects of its own).
  struct stat seen {};
  if ((follow ? ::stat(path.c_str(), &seen) : ::lstat(path.c_str(), &seen)) != 0) return std::unexpected(last_error());
  if (S_ISLNK(seen.st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (S_ISDIR(seen.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(seen.st_mode)) return std::unexpected(make_error_code(FileRefusal::NotRegularFile));
  // The name may be swapped for a pipe after the look: opening without blocking returns at once
  // whatever it is now, and fstat tells what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  std::error_code refused;
  if (::fstat(fd, &info) != 0) refused = last_error();
  else if (S_ISDIR(info.st_mode)) refused = std::make_error_code(std::errc::is_a_directory);
  else if (!S_ISREG(info.st_mode)) refused = make_error_code(FileRefusal::NotRegularFile);
  else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    refused = last_error();
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return ReadableFile(fd, static_cast<std::uint64_t>(info.st_size));
}

void sys::close_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

std::error_code ReadableFile::read_at(std::uint64_t offset, std::size_t count, std::string& out) const {
  char chunk[65536];
  while (count > 0) {
    ssize_t n = ::pread(static_cast<int>(handle_), chunk, std::min(sizeof chunk, count), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

std::error_code write_all(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::expected<TemporaryFile, std::error_code> TemporaryFile::create(const std::filesystem::path& target,
                                                                    std::string_view suffix, bool owner_only) {
  if (auto injected = shared::write_failure_for_tests(target)) return std::unexpected(injected);
  // O_EXCL with O_NOFOLLOW: a name that exists in any form (a dangling link too) is never opened.
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    std::filesystem::path path = shared::temporary_name(target, suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    owner_only ? 0600 : 0666);
    if (fd >= 0) return TemporaryFile(std::move(path), fd);
    error = errno;
  }
  return std::unexpected(std::error_code(error, std::generic_category()));
}

std::error_code TemporaryFile::write(std::string_view bytes) {
  return write_all(static_cast<int>(handle_), bytes.data(), bytes.size());
}

std::error_code sys::copy_permissions(std::intptr_t from, std::intptr_t to) {
  struct stat info {};
  if (::fstat(static_cast<int>(from), &info) != 0) return last_error();
  if (::fchmod(static_cast<int>(to), info.st_mode & 0777) != 0) return last_error();
  return {};
}

std::error_code TemporaryFile::replace(const std::filesystem::path& target, bool flush) {
  std::error_code result;
  if (flush && ::fsync(static_cast<int>(handle_)) != 0) result = last_error();
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0 && !result) result = last_error();
  if (!result) result = replace_file(path_, target);
  if (result) discard();
  else path_.clear();
  return result;
}

std::optional<std::chrono::system_clock::time_point> remove_if_stale(
    const std::filesystem::path& path, std::chrono::system_clock::time_point stale_before) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
  if (changed > stale_before) return changed;
  ::unlink(path.c_str());
  return std::nullopt;
}

std::error_code create_new_empty_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code result;
  if (::fsync(fd) != 0) result = last_error();
  if (::close(fd) != 0 && !result) result = last_error();
  return result;
}

std::expected<ProcessLock, std::error_code> ProcessLock::acquire(const std::filesystem::path& file,
                                                                std::chrono::milliseconds wait) {
  // Read access is all flock needs; a link is not followed, so nothing is created through it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  std::error_code refused;
  if (::fstat(fd, &info) != 0) refused = last_error();
  else if (S_ISDIR(info.st_mode)) refused = std::make_error_code(std::errc::is_a_directory);
  else if (!S_ISREG(info.st_mode)) refused = make_error_code(FileRefusal::NotRegularFile);
  // Tried without blocking until the wait is over, so that a holder that never lets go (a launcher
  // stopped in a debugger) costs the caller its wait and no more.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  while (!refused && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      refused = last_error();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      refused = std::make_error_code(std::errc::timed_out);
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return ProcessLock(fd);
}

// Closing the only descriptor of the lock file ends the lock.
void ProcessLock::release() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::error_code make_owner_only_folder(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0700) != 0) return last_error();
  return {};
}

}  // namespace kav::platform

namespace kav::platform {

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace kav::platform
