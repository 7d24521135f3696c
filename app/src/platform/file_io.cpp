#include "platform/file_io.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {

std::mutex& failures_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::filesystem::path::string_type, std::error_code>& failures() {
  static std::map<std::filesystem::path::string_type, std::error_code> f;
  return f;
}

}  // namespace

std::error_code shared::read_failure_for_tests(const std::filesystem::path& path) {
  std::lock_guard lock(failures_mutex());
  if (failures().empty()) return {};
  auto it = failures().find(path.lexically_normal().native());
  return it == failures().end() ? std::error_code{} : it->second;
}

void set_read_failure_for_tests(const std::filesystem::path& path, std::error_code error) {
  std::lock_guard lock(failures_mutex());
  if (error) failures()[path.lexically_normal().native()] = error;
  else failures().erase(path.lexically_normal().native());
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = -1;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) sys::close_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ != -1) sys::close_handle(handle_);
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_size) {
  out.clear();
  auto file = ReadableFile::open(path);
  if (!file) return file.error();
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (file->size() > max_size) return too_large;
  out.reserve(static_cast<std::size_t>(file->size()));
  // One byte past the bound tells a file that grew since it was opened.
  const std::uint64_t wanted = max_size == std::numeric_limits<std::uint64_t>::max() ? max_size : max_size + 1;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, SIZE_MAX));
  std::error_code result = file->read_at(0, count, out);
  if (!result && out.size() > max_size) result = too_large;
  if (result) out.clear();
  return result;
}

}  // namespace kav::platform
