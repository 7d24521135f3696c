#pragma once
// Downloads: one file with retries, or a whole list with 24 transfers in flight. A body streams
// into "<target>.part" while its size and digest are checked, and only a file that passed every
// check is renamed over the target, so a failed download leaves the old target as it was.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::core {

// The largest body a download accepts (1.5 GiB).
inline constexpr std::uint64_t max_download_size = 0x60000000;
inline constexpr int download_attempts = 3;
inline constexpr std::size_t downloads_in_flight = 24;

struct ExpectedHash {
  enum class Algorithm { Sha1, Sha256, Sha512 };
  Algorithm algorithm = Algorithm::Sha1;
  std::string hex;
};

struct DownloadJob {
  std::string url;
  std::filesystem::path path;
  std::optional<std::uint64_t> size;
  std::optional<ExpectedHash> hash;
};

// True when the target is already good enough to skip the download: it exists with the expected
// size, and with verify also with the expected digest.
bool file_is_current(const DownloadJob& job, bool verify);
// The digest of data compared with the expected hex text, ASCII case ignored.
bool digest_matches(const ExpectedHash& expected, std::string_view data);
// The digest of a file in lower-case hex, read piece by piece; none when it cannot be read.
std::optional<std::string> hash_file(const std::filesystem::path& path, ExpectedHash::Algorithm algorithm);
// The file name part of a URL, for messages.
std::string url_file_name(std::string_view url);

// Fetches one file (up to 3 attempts) and puts it in place.
std::expected<void, std::string> download_file(const DownloadJob& job);

// Told of progress: the stage text, the jobs ended so far, all jobs. Calls come one at a time
// with `done` strictly increasing.
using DownloadProgress = std::function<void(const std::string& stage, std::uint64_t done, std::uint64_t total)>;

// Runs every job (skipping files that are current), at most 24 downloads at once, shared out
// among up to four network threads so that TLS and digests use more than one core. Answers
// nothing, the one failure, or "{first} (und {n} weitere Fehler)".
std::expected<void, std::string> download_all(std::vector<DownloadJob> jobs, const std::string& stage,
                                              const DownloadProgress& progress, bool verify);

}  // namespace kav::core
