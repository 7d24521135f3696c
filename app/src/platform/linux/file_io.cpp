#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/sys.h"

namespace kav::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
  if (auto injected = shared::read_failure_for_tests(path)) return std::unexpected(injected);
  // Look before opening: a device is never opened at all (opening some has effects of its own).
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return std::unexpected(last_error());
  if (S_ISDIR(seen.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(seen.st_mode)) return std::unexpected(make_error_code(FileRefusal::NotRegularFile));
  // The name may be swapped for a pipe after the look: opening without blocking returns at once
  // whatever it is now, and fstat tells what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0) return last_error();
  std::error_code result;
  // An existing file keeps its old mode through O_CREAT, so a secret gets its mode set anew.
  if (owner_only && ::fchmod(fd, 0600) != 0) result = last_error();
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (!result && left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = last_error();
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (!result && ::fsync(fd) != 0) result = last_error();
  if (::close(fd) != 0 && !result) result = last_error();
  return result;
}

std::error_code copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto injected = shared::read_failure_for_tests(from)) return injected;
  // Without O_NONBLOCK a FIFO in the source's place would hold the open until a writer comes.
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return last_error();
  struct stat info {};
  std::error_code result;
  if (::fstat(in, &info) != 0) result = last_error();
  else if (S_ISDIR(info.st_mode)) result = std::make_error_code(std::errc::is_a_directory);
  else if (!S_ISREG(info.st_mode)) result = std::make_error_code(std::errc::invalid_argument);
  if (result) {
    ::close(in);
    return result;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    result = last_error();
    ::close(in);
    return result;
  }
  char chunk[65536];
  while (!result) {
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = last_error();
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = ::write(out, chunk + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        result = last_error();
        break;
      }
      done += written;
    }
  }
  if (!result && ::fsync(out) != 0) result = last_error();
  if (::close(out) != 0 && !result) result = last_error();
  ::close(in);
  return result;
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
