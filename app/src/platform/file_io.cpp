#include "platform/file_io.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <random>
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
std::map<std::filesystem::path::string_type, std::error_code>& write_failures() {
  static std::map<std::filesystem::path::string_type, std::error_code> f;
  return f;
}

using NativeString = std::filesystem::path::string_type;

NativeString native_ascii(std::string_view text) { return NativeString(text.begin(), text.end()); }

constexpr std::size_t random_digits = 16;

// The target's name as temporary names begin with it: cut short so that the whole temporary name
// stays within the 255 units a name may have (never between the two halves of a UTF-16 pair).
NativeString name_stem(const std::filesystem::path& target) {
  NativeString stem = target.filename().native();
  if (stem.size() > 200) {
    stem.resize(200);
    if (sizeof(stem[0]) == 2 && (stem.back() & 0xFC00) == 0xD800) stem.pop_back();
  }
  return stem;
}

bool is_lower_hex(NativeString::value_type c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::filesystem::path shared::temporary_name(const std::filesystem::path& target, std::string_view suffix) {
  // Seeded once per thread from the system's randomness; the exclusive creation catches the rest.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string random(random_digits, '0');
  std::uint64_t bits = generator();
  for (char& c : random) {
    c = digits[bits & 15];
    bits >>= 4;
  }
  NativeString name = name_stem(target) + native_ascii(".") + native_ascii(random) + native_ascii(suffix);
  return target.parent_path() / std::filesystem::path(std::move(name));
}

bool is_any_temporary_name(const std::filesystem::path& name, std::string_view suffix) {
  const NativeString& text = name.native();
  const NativeString tail = native_ascii(suffix);
  // At least one unit of the target's name, the dot, the digits and the ending.
  if (text.size() < 2 + random_digits + tail.size()) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::size_t digits = text.size() - tail.size() - random_digits;
  if (text[digits - 1] != '.') return false;
  for (std::size_t i = digits; i < digits + random_digits; ++i)
    if (!is_lower_hex(text[i])) return false;
  return true;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {
  other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (handle_ != -1) sys::close_handle(std::exchange(handle_, -1));
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

std::error_code TemporaryFile::copy_from(const std::filesystem::path& from) {
  // The source is opened as every read opens a file: only a file on a disk, never waited on.
  auto source = ReadableFile::open(from);
  if (!source) return source.error();
  if (auto error = sys::copy_permissions(source->handle_, handle_)) return error;
  std::string chunk;
  for (std::uint64_t offset = 0;; offset += chunk.size()) {
    chunk.clear();
    if (auto error = source->read_at(offset, 1u << 20, chunk)) return error;
    if (chunk.empty()) return {};
    if (auto error = write(chunk)) return error;
  }
}

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProcessLock::~ProcessLock() { release(); }

std::error_code shared::read_failure_for_tests(const std::filesystem::path& path) {
  std::lock_guard lock(failures_mutex());
  if (failures().empty()) return {};
  auto it = failures().find(path.lexically_normal().native());
  return it == failures().end() ? std::error_code{} : it->second;
}

std::error_code shared::write_failure_for_tests(const std::filesystem::path& target) {
  std::lock_guard lock(failures_mutex());
  if (write_failures().empty()) return {};
  auto it = write_failures().find(target.lexically_normal().native());
  return it == write_failures().end() ? std::error_code{} : it->second;
}

void set_write_failure_for_tests(const std::filesystem::path& target, std::error_code error) {
  std::lock_guard lock(failures_mutex());
  if (error) write_failures()[target.lexically_normal().native()] = error;
  else write_failures().erase(target.lexically_normal().native());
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
