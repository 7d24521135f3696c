#include "platform/linux/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kav::platform {

namespace linux_trash {

TrashFailure failure_from_gio(int gio_code, std::string text) {
  return TrashFailure{gio_code == G_IO_ERROR_BUSY, gio_code, std::move(text)};
}

TrashFailure failure_from_errno(int error) {
  return TrashFailure{error == EBUSY || error == ETXTBSY, error, std::strerror(error)};
}

}  // namespace linux_trash

std::expected<void, TrashFailure> move_to_trash(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    int error = errno;
    // Already gone: nothing left to move.
    if (error == ENOENT || error == ENOTDIR) return {};
    return std::unexpected(linux_trash::failure_from_errno(error));
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  TrashFailure failure = linux_trash::failure_from_gio(error ? error->code : G_IO_ERROR_FAILED,
                                                       error ? error->message : "unknown error");
  bool vanished = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND;
  if (error) g_error_free(error);
  if (vanished) return {};
  return std::unexpected(std::move(failure));
}

}  // namespace kav::platform
