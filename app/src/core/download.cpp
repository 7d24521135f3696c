#include "core/download.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/blocking.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/transfer.h"
#include "platform/native_path.h"

namespace kav::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Result = std::expected<void, std::string>;

constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t transfer_buffer = 128 * 1024;

std::string lower_hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

bool same_hex(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    char e = expected[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e - 'A' + 'a');
    if (computed[i] != e) return false;
  }
  return true;
}

// A digest computed piece by piece as the bytes pass.
class Digest {
 public:
  explicit Digest(ExpectedHash::Algorithm algorithm) : ctx_(EVP_MD_CTX_new()) {
    const EVP_MD* md = algorithm == ExpectedHash::Algorithm::Sha1     ? EVP_sha1()
                       : algorithm == ExpectedHash::Algorithm::Sha256 ? EVP_sha256()
                                                                      : EVP_sha512();
    EVP_DigestInit_ex(ctx_, md, nullptr);
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, out, &size);
    return lower_hex(out, size);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string not_writable(const fs::path& target, const std::error_code& error) {
  return fill_placeholder(fill_placeholder(tr("{path} nicht schreibbar: {error}"), "{path}", platform::path_text(target)),
                          "{error}", os_error_text(error));
}


// Held while a download makes its folders and opens its ".part" file, and while a failed run
// takes away the folders it made: an emptied folder is never removed under a file being opened.
// Opens share it: each may look through its whole folder for stale temporary files first, and the
// network threads would otherwise queue behind one another's looks.
std::shared_mutex& folders_mutex() {
  static std::shared_mutex m;
  return m;
}

// Takes away, deepest first, the folders that failed downloads made, as far as they are empty.
void remove_folders_made(std::vector<fs::path> folders) {
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  std::unique_lock lock(folders_mutex());
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(folder, ignored)) && fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
  }
}

// The chain a body passes through while it arrives: the size limit, the digest, the ".part" file.
class BodySink {
 public:
  BodySink(const DownloadJob& job, std::uint64_t limit, std::vector<fs::path>& folders_made)
      : job_(job), limit_(limit), folders_made_(folders_made) {
    if (job.hash) digest_.emplace(job.hash->algorithm);
  }
  ~BodySink() { discard(); }
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // Creates the folder and the empty ".part" file; a failure is a message that is not retried.
  std::optional<std::string> open() {
    std::shared_lock lock(folders_mutex());
    const fs::path dir = job_.path.parent_path();
    if (!dir.empty()) {
      if (auto error = create_folders(dir, &folders_made_))
        return fill_placeholder(fill_placeholder(tr("Ordner {dir} nicht anlegbar: {error}"), "{dir}", platform::path_text(dir)),
                                "{error}", os_error_text(error));
    }
    auto part = create_temporary(job_.path, ".part", false);
    if (!part) return not_writable(job_.path, part.error());
    file_.emplace(std::move(*part));
    return std::nullopt;
  }

  enum class Refusal { None, TooBig, WriteFailed };

  Transfer::Flow write(std::string_view chunk) {
    if (chunk.size() > limit_ - received_) {
      refusal_ = Refusal::TooBig;
      return Transfer::Flow::Stop;
    }
    received_ += chunk.size();
    if (digest_) digest_->update(chunk);
    if (auto error = file_->write(chunk)) {
      refusal_ = Refusal::WriteFailed;
      write_error_ = not_writable(job_.path, error);
      return Transfer::Flow::Stop;
    }
    return Transfer::Flow::Take;
  }

  Refusal refusal() const { return refusal_; }
  const std::string& write_error() const { return write_error_; }
  std::uint64_t received() const { return received_; }
  bool digest_ok() { return !digest_ || same_hex(digest_->hex(), job_.hash->hex); }

  // Closes the file and puts it in place of the target. An install writes thousands of files, so
  // they are not flushed one by one: one cut short by a crash fails its size or digest check later.
  std::optional<std::string> commit() {
    platform::TemporaryFile file = std::move(*file_);
    file_.reset();
    if (auto error = file.replace(job_.path, false)) return not_writable(job_.path, error);
    return std::nullopt;
  }

  // Drops what was received (the temporary file goes with it): the target stays as it was.
  void discard() { file_.reset(); }

 private:
  const DownloadJob& job_;
  std::uint64_t limit_;
  std::vector<fs::path>& folders_made_;
  std::uint64_t received_ = 0;
  std::optional<Digest> digest_;
  std::optional<platform::TemporaryFile> file_;
  Refusal refusal_ = Refusal::None;
  std::string write_error_;
};

// One job on its way through up to three attempts, each a transfer on the shared multi handle.
class JobRun {
 public:
  JobRun(const DownloadJob& job, const ClientSettings& settings) : job_(job), settings_(settings) {}

  bool waiting() const { return !transfer_ && !result_; }
  Clock::time_point start_at() const { return start_at_; }
  bool ended() const { return result_.has_value(); }
  const Result& result() const { return *result_; }
  // The folders this job's attempts made on the way to its target.
  std::vector<fs::path>& folders_made() { return folders_made_; }
  Transfer* transfer() const { return transfer_.get(); }

  void start(CURLM* multi, std::shared_ptr<const ClientSettings> settings) {
    HttpRequest request;
    request.url = job_.url;
    if (!is_https_url(job_.url)) {
      last_message_ = net_error_message(job_.url, NetFailure::Builder);
      retry_or_fail();
      return;
    }
    transfer_ = std::make_unique<Transfer>(request, std::move(settings));
    const std::uint64_t limit = job_.size && *job_.size < max_download_size ? *job_.size : max_download_size;
    sink_ = std::make_unique<BodySink>(job_, limit, folders_made_);
    transfer_->on_head = [this, limit](Transfer& t) { return accept_head(t, limit); };
    transfer_->on_body = [this](std::string_view chunk) { return sink_->write(chunk); };
    // Larger reads mean fewer callbacks and writes per file; 24 of them still fit in 3 MiB.
    curl_easy_setopt(transfer_->easy(), CURLOPT_BUFFERSIZE, static_cast<long>(transfer_buffer));
    curl_multi_add_handle(multi, transfer_->easy());
  }

  // After the transfer has finished: judges the attempt and either ends or waits for the next.
  void conclude(CURLM* multi) {
    curl_multi_remove_handle(multi, transfer_->easy());
    auto transfer = std::move(transfer_);
    auto sink = std::move(sink_);
    if (final_message_) return fail(std::move(*final_message_));
    if (status_failed_) {
      if (transfer->status() == 404) return fail(std::move(last_message_));
      return retry_or_fail();
    }
    if (sink->refusal() == BodySink::Refusal::WriteFailed) return fail(sink->write_error());
    if (sink->refusal() == BodySink::Refusal::TooBig || head_too_big_) {
      last_message_ = fill_placeholder(tr("Antwort von {host} ist zu groß"), "{host}", url_host(transfer->final_url()));
      return retry_or_fail();
    }
    if (!transfer->succeeded()) {
      // A body that broke off is named after the host that sent it, after any redirect.
      last_message_ = net_error_message(transfer->head_done() ? transfer->final_url() : job_.url, transfer->failure());
      return retry_or_fail();
    }
    if (job_.size && sink->received() != *job_.size) {
      last_message_ = fill_placeholder(tr("Download unvollständig: {file}"), "{file}", url_file_name(job_.url));
      return retry_or_fail();
    }
    if (!sink->digest_ok()) {
      last_message_ = fill_placeholder(tr("Prüfsumme falsch: {file}"), "{file}", url_file_name(job_.url));
      return retry_or_fail();
    }
    if (auto error = sink->commit()) return fail(std::move(*error));
    result_ = Result{};
  }

 private:
  bool accept_head(Transfer& t, std::uint64_t limit) {
    if (t.status() < 200 || t.status() > 299) {
      status_failed_ = true;
      last_message_ = fill_placeholder(fill_placeholder(fill_placeholder(tr("{host} antwortet mit {status} für {file}"),
                                                                         "{host}", url_host(job_.url)),
                                                        "{status}", status_text(t.status())),
                                       "{file}", url_file_name(job_.url));
      return false;
    }
    if (t.content_length() && *t.content_length() > limit) {
      head_too_big_ = true;
      return false;
    }
    if (auto error = sink_->open()) {
      final_message_ = std::move(*error);
      return false;
    }
    return true;
  }

  void retry_or_fail() {
    ++attempt_;
    status_failed_ = false;
    head_too_big_ = false;
    if (attempt_ >= download_attempts) return fail(std::move(last_message_));
    start_at_ = Clock::now() + attempt_ * settings_.retry_pause;
  }

  void fail(std::string message) { result_ = std::unexpected(std::move(message)); }

  const DownloadJob& job_;
  const ClientSettings& settings_;
  int attempt_ = 0;
  Clock::time_point start_at_ = Clock::now();
  std::unique_ptr<Transfer> transfer_;
  std::unique_ptr<BodySink> sink_;
  std::vector<fs::path> folders_made_;
  std::string last_message_;
  std::optional<std::string> final_message_;
  bool status_failed_ = false;
  bool head_too_big_ = false;
  std::optional<Result> result_;
};

// Network threads per call. TLS and the digest of every body cost CPU as the bytes arrive; one
// thread was the bottleneck, more than four only add wake-ups on a machine with 8 cores.
std::size_t network_threads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 1, 4);
}

// The jobs of one call in list order, shared by the network threads that run them. A thread
// takes the next job whenever it has a free slot; every ended job is told here, one at a time.
class JobQueue {
 public:
  using Ended = std::function<void(std::size_t index, const Result& result)>;
  enum class Entry { Download, CheckFirst };

  JobQueue(const std::vector<DownloadJob>& jobs, Ended ended) : jobs_(jobs), ended_(std::move(ended)) {}

  const DownloadJob& job(std::size_t index) const { return jobs_[index]; }

  // A network thread's multi handle, woken when work comes in or the last job ends.
  void attach(CURLM* multi) {
    std::lock_guard lock(mutex_);
    wake_.push_back(multi);
  }

  // A job that needs downloading (any thread).
  void add(std::size_t index) { hand_in(index, Entry::Download); }
  // A job to download unless its file is current (size only): checked when its turn comes.
  void add_unless_current(std::size_t index) { hand_in(index, Entry::CheckFirst); }
  // A job that is already done (any thread): ended at once, without waking a network thread.
  void skip(std::size_t index) {
    std::vector<fs::path> none;
    end(index, Result{}, none);
  }

  std::optional<std::pair<std::size_t, Entry>> take() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    auto next = waiting_.front();
    waiting_.pop_front();
    return next;
  }
  bool has_waiting() {
    std::lock_guard lock(mutex_);
    return !waiting_.empty();
  }

  // Tells one ended job; the reporter thus never runs twice at once and sees every end in turn.
  void end(std::size_t index, const Result& result, std::vector<fs::path>& folders_made) {
    std::lock_guard lock(mutex_);
    if (!result) abandoned_.insert(abandoned_.end(), folders_made.begin(), folders_made.end());
    ended_(index, result);
    if (++ended_count_ == jobs_.size())
      for (CURLM* multi : wake_) curl_multi_wakeup(multi);
  }
  bool all_ended() {
    std::lock_guard lock(mutex_);
    return ended_count_ == jobs_.size();
  }

  // The folders that failed jobs made; taken once every thread has stopped.
  std::vector<fs::path> take_abandoned_folders() { return std::exchange(abandoned_, {}); }

 private:
  void hand_in(std::size_t index, Entry entry) {
    std::lock_guard lock(mutex_);
    const bool was_empty = waiting_.empty();
    waiting_.emplace_back(index, entry);
    // One wake-up per batch: a woken thread takes what its free slots allow.
    if (was_empty)
      for (CURLM* multi : wake_) curl_multi_wakeup(multi);
  }

  const std::vector<DownloadJob>& jobs_;
  Ended ended_;
  std::mutex mutex_;
  std::deque<std::pair<std::size_t, Entry>> waiting_;
  std::vector<CURLM*> wake_;
  std::size_t ended_count_ = 0;
  std::vector<fs::path> abandoned_;
};

// One network thread: its own multi handle with its own connections, at most `slots` downloads
// at once, taken from the shared queue until every job of the call has ended.
class NetworkThread {
 public:
  NetworkThread(JobQueue& queue, std::size_t slots) : queue_(queue), slots_(slots), settings_(client_settings()) {
    queue_.attach(lease_.get());
  }

  void run() {
    std::map<std::size_t, std::unique_ptr<JobRun>> active;
    std::vector<fs::path> none;
    while (true) {
      while (active.size() < slots_) {
        auto next = queue_.take();
        if (!next) break;
        const auto [index, entry] = *next;
        if (entry == JobQueue::Entry::CheckFirst && file_is_current(queue_.job(index), false))
          queue_.end(index, Result{}, none);
        else
          active.emplace(index, std::make_unique<JobRun>(queue_.job(index), *settings_));
      }
      if (active.empty() && queue_.all_ended()) return;
      auto wait = std::chrono::milliseconds(1000);
      const auto now = Clock::now();
      for (auto& [index, job] : active) {
        if (job->waiting() && job->start_at() <= now) job->start(lease_.get(), settings_);
        if (job->ended()) wait = std::chrono::milliseconds(0);
        if (job->waiting())
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(job->start_at() - now));
      }
      if (active.size() < slots_ && queue_.has_waiting()) wait = std::chrono::milliseconds(0);
      pump(lease_.get(), std::max(wait, std::chrono::milliseconds(0)));
      for (auto it = active.begin(); it != active.end();) {
        JobRun& job = *it->second;
        if (job.transfer() && job.transfer()->finished()) job.conclude(lease_.get());
        if (job.ended()) {
          queue_.end(it->first, job.result(), job.folders_made());
          it = active.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

 private:
  JobQueue& queue_;
  std::size_t slots_;
  std::shared_ptr<const ClientSettings> settings_;
  MultiLease lease_;
};

// Runs every job handed to `queue` on `threads` network threads (this one among them), the 24
// slots shared out among them, and returns when all have ended.
void run_jobs(JobQueue& queue, std::size_t threads, std::size_t slots, const std::function<void()>& hand_in) {
  std::vector<std::unique_ptr<NetworkThread>> network;
  for (std::size_t i = 0; i < threads; ++i)
    network.push_back(std::make_unique<NetworkThread>(queue, slots / threads + (i < slots % threads ? 1 : 0)));
  hand_in();
  {
    // Plain threads joined by hand: the fuzz build's standard library has no std::jthread.
    std::vector<std::thread> others;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (auto& t : threads) t.join();
      }
    } join_all{others};
    for (std::size_t i = 1; i < threads; ++i)
      others.emplace_back([&, i] { run_guarded("downloads", [&] { network[i]->run(); }); });
    network[0]->run();
  }
  if (auto folders = queue.take_abandoned_folders(); !folders.empty()) remove_folders_made(std::move(folders));
}

// Each target once: a second job for the same file would share its ".part" file.
std::vector<DownloadJob> without_repeated_targets(std::vector<DownloadJob> jobs) {
  std::set<fs::path> seen;
  std::vector<DownloadJob> out;
  out.reserve(jobs.size());
  for (auto& job : jobs) {
    if (seen.insert(job.path.lexically_normal()).second) out.push_back(std::move(job));
  }
  return out;
}

}  // namespace

bool digest_matches(const ExpectedHash& expected, std::string_view data) {
  Digest digest(expected.algorithm);
  digest.update(data);
  return same_hex(digest.hex(), expected.hex);
}

std::string url_file_name(std::string_view url) {
  if (const auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url = url.substr(slash + 1);
  return std::string(url);
}

bool file_is_current(const DownloadJob& job, bool verify) {
  std::error_code error;
  const auto status = fs::status(job.path, error);
  if (error || !fs::exists(status)) return false;
  if (job.size) {
    if (!fs::is_regular_file(status)) return false;
    const auto length = fs::file_size(job.path, error);
    if (error || length != *job.size) return false;
  }
  if (!verify || !job.hash) return true;
  const auto digest = hash_file(job.path, job.hash->algorithm);
  return digest && same_hex(*digest, job.hash->hex);
}

std::optional<std::string> hash_file(const fs::path& path, ExpectedHash::Algorithm algorithm) {
  // Read in pieces: a large file is never held in memory to be hashed.
  auto file = open_file(path);
  if (!file) return std::nullopt;
  Digest digest(algorithm);
  std::string piece;
  for (std::uint64_t offset = 0;; offset += piece.size()) {
    piece.clear();
    if (file->read_at(offset, read_chunk, piece)) return std::nullopt;
    if (piece.empty()) break;
    digest.update(piece);
  }
  return digest.hex();
}

std::expected<void, std::string> download_file(const DownloadJob& job) {
  const std::vector<DownloadJob> jobs{job};
  Result result;
  JobQueue queue(jobs, [&](std::size_t, const Result& r) { result = r; });
  run_jobs(queue, 1, 1, [&] { queue.add(0); });
  return result;
}

std::expected<void, std::string> download_all(std::vector<DownloadJob> jobs, const std::string& stage,
                                              const DownloadProgress& progress, bool verify) {
  jobs = without_repeated_targets(std::move(jobs));
  const std::uint64_t total = jobs.size();
  if (total == 0) return {};
  const std::uint64_t step = std::max<std::uint64_t>(total / 100, 1);
  std::uint64_t done = 0;
  std::vector<std::string> failures;
  JobQueue queue(jobs, [&](std::size_t, const Result& result) {
    if (!result) failures.push_back(result.error());
    ++done;
    if (progress && (done == total || done % step == 0)) progress(stage, done, total);
  });
  const std::size_t threads = std::min<std::size_t>(network_threads(), jobs.size());

  if (!verify) {
    // A size check is one metadata query: done when the job's turn comes.
    run_jobs(queue, threads, downloads_in_flight, [&] {
      for (std::size_t i = 0; i < jobs.size(); ++i) queue.add_unless_current(i);
    });
  } else {
    // Checking digests reads whole files: that runs on the blocking pool, and the network
    // threads start each download as soon as its check has said no. `checks` keeps the queue
    // alive until the last check is in.
    struct Checks {
      std::mutex mutex;
      std::condition_variable idle;
      std::size_t pending = 0;
    } checks;
    checks.pending = jobs.size();
    run_jobs(queue, threads, downloads_in_flight, [&] {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        run_blocking([&, i] {
          if (file_is_current(jobs[i], true))
            queue.skip(i);
          else
            queue.add(i);
          std::lock_guard lock(checks.mutex);
          if (--checks.pending == 0) checks.idle.notify_all();
        });
      }
    });
    std::unique_lock lock(checks.mutex);
    checks.idle.wait(lock, [&] { return checks.pending == 0; });
  }

  if (failures.empty()) return {};
  if (failures.size() == 1) return std::unexpected(failures.front());
  return std::unexpected(
      fill_placeholder(fill_placeholder(tr("{first} (und {n} weitere Fehler)"), "{first}", failures.front()), "{n}",
                       std::to_string(failures.size() - 1)));
}

}  // namespace kav::core
