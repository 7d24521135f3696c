#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kav::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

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
