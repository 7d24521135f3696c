#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace kav::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::mutex& failures_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::error_code>& failures() {
  static std::map<std::string, std::error_code> f;
  return f;
}

std::error_code injected_failure(const std::filesystem::path& path) {
  std::lock_guard lock(failures_mutex());
  if (failures().empty()) return {};
  auto it = failures().find(path.lexically_normal().string());
  return it == failures().end() ? std::error_code{} : it->second;
}

}  // namespace

void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error) {
  std::lock_guard lock(failures_mutex());
  if (error) failures()[path.lexically_normal().string()] = error;
  else failures().erase(path.lexically_normal().string());
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  out.clear();
  if (auto injected = injected_failure(path)) return injected;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = last_error();
  } else if (S_ISDIR(info.st_mode)) {
    result = std::make_error_code(std::errc::is_a_directory);
  } else {
    if (S_ISREG(info.st_mode) && info.st_size > 0)
      out.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    char chunk[65536];
    while (out.size() < limit) {
      ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - out.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        result = last_error();
        break;
      }
      if (n == 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (result) out.clear();
  return result;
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
