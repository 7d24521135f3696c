#pragma once
// The launcher's two whole-file writers. Both write to a temporary file beside the target and
// rename it over the target, so readers see the whole old file or the whole new one. Writers of
// the same target in this process take turns (a lock per target path), so they never share a
// temporary file. Both create missing parent folders through `create_folders`.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace kav::core {

struct WriteOptions {
  // Create the file readable and writable by its owner only (files that hold a secret).
  bool owner_only = false;
};

// For data from the network: temporary file "<name>.part", which is left behind after a failure.
// Fails with "Ordner {dir} nicht anlegbar: {error}" or "{path} nicht schreibbar: {error}",
// translated. Called on a background thread; it blocks until the data is on disk.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   WriteOptions options = {});

// For the launcher's own records: temporary file "<name>.tmp", removed when the rename fails.
// Fails with the operating system's error; the caller words the message.
std::expected<void, std::error_code> write_file_replace(const std::filesystem::path& path, std::string_view bytes,
                                                        WriteOptions options = {});

// Why a whole-file read gave no bytes: the file is not there, or it is there and cannot be read
// (a folder in its place, no permission, a disk error). `error` holds the operating system's error.
struct ReadFailure {
  enum class Kind { Missing, Unreadable };
  Kind kind;
  std::error_code error;
  bool missing() const { return kind == Kind::Missing; }
};

// The one reader of the launcher's files: the whole file (or only its first `limit` bytes), or
// why not. Never throws.
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path,
                                                  std::size_t limit = static_cast<std::size_t>(-1));

// Creates `dir` with every missing ancestor. When the launcher home is among the folders
// created, it is made private to its owner. Use this for every folder under the launcher home.
// `created`, when given, receives each folder made here, outermost first, even when a later
// one fails.
std::error_code create_folders(const std::filesystem::path& dir, std::vector<std::filesystem::path>* created = nullptr);

// The operating system's text for an error, as messages show it (see platform/os_error.h).
using platform::os_error_text;

}  // namespace kav::core
