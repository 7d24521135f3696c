#include "core/download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "fakes/raw_server.h"
#include "testkit.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC 12 ships no header for it).
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
}
#endif

namespace kav {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::DownloadJob;
using core::ExpectedHash;
using test::FakeReply;
using test::FakeRequest;
using test::FakeServer;

const std::string cdn = "https://cdn.modrinth.com/data";

using test::hex_digest;
using test::to_hex;

std::string sha1(std::string_view data) { return hex_digest(EVP_sha1(), data); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

DownloadJob job_for(const std::string& url, const fs::path& path, const std::string& content) {
  return DownloadJob{url, path, content.size(), ExpectedHash{ExpectedHash::Algorithm::Sha1, sha1(content)}};
}

// A pause unit that a test can measure, still short.
test::NetTimings measurable_pauses() { return {.connect_timeout = 5s, .request_timeout = 20s, .retry_pause = 40ms}; }

TEST(UrlFileName, IsTheLastPathSegment) {
  struct Case {
    std::string url, name;
  } cases[] = {
      {"https://cdn.modrinth.com/data/P/versions/1/sodium.jar", "sodium.jar"},
      {"https://example.com/dir/", ""},
      {"https://example.com/a/file.jar?x=1#frag", "file.jar"},
      {"https://example.com/a/file.jar#frag/x", "file.jar"},
      {"plain-name", "plain-name"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::url_file_name(c.url), c.name) << c.url;
}

TEST(DigestMatches, ComparesHexWithoutRegardToCase) {
  const std::string data = "kavelnor";
  struct Case {
    ExpectedHash::Algorithm algorithm;
    std::string hex;
    bool match;
  } cases[] = {
      {ExpectedHash::Algorithm::Sha1, sha1(data), true},
      {ExpectedHash::Algorithm::Sha1, upper(sha1(data)), true},
      {ExpectedHash::Algorithm::Sha256, hex_digest(EVP_sha256(), data), true},
      {ExpectedHash::Algorithm::Sha512, upper(hex_digest(EVP_sha512(), data)), true},
      {ExpectedHash::Algorithm::Sha256, sha1(data), false},
      {ExpectedHash::Algorithm::Sha1, " " + sha1(data), false},
      {ExpectedHash::Algorithm::Sha1, "0x" + sha1(data), false},
      {ExpectedHash::Algorithm::Sha1, sha1("other"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::digest_matches({c.algorithm, c.hex}, data), c.match) << c.hex;
}

TEST(FileIsCurrent, TrustsSizeUnlessVerifying) {
  test::TempDir dir;
  const fs::path file = dir.path() / "a.jar";
  test::write_text(file, "other");
  const DownloadJob same_size = job_for("https://x/a.jar", file, "right");
  const DownloadJob matching = job_for("https://x/a.jar", file, "other");
  const DownloadJob folder_no_size{"https://x/f", dir.path(), std::nullopt, same_size.hash};
  const DownloadJob folder_no_hash{"https://x/f", dir.path(), std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    DownloadJob job;
    bool verify;
    bool current;
  } cases[] = {
      {"missing target", job_for("https://x/b", dir.path() / "missing.jar", "x"), false, false},
      {"wrong size", job_for("https://x/a.jar", file, "longer text"), false, false},
      {"right size, other content, no verify", same_size, false, true},
      {"right size, other content, verify", same_size, true, false},
      {"right content, verify", matching, true, true},
      {"folder without size", folder_no_size, false, true},
      {"folder, verify with digest", folder_no_size, true, false},
      {"folder, verify without digest", folder_no_hash, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(core::file_is_current(c.job, c.verify), c.current) << c.name;
}

class DownloadFile : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path target = dir.path() / "mods" / "sodium.jar";
  std::string content = std::string(100'000, 's') + "end";
  std::string url = cdn + "/AANobbMI/versions/1/sodium.jar";
};

TEST_F(DownloadFile, PutsAGoodFileInPlaceWithoutLeftovers) {
  FakeServer server;
  server.get(url, FakeReply::bytes(content));
  auto result = core::download_file(job_for(url, target, content));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_text(target), content);
  EXPECT_EQ(test::names_beside(target), std::vector<std::string>{});
}

// The ".part" file is made new under a name of its own: a pipe or a link under the old fixed name
// is neither waited on nor written through, and stays as it was.
TEST_F(DownloadFile, NothingUnderTheOldPartNameIsUsed) {
  FakeServer server;
  server.get(url, FakeReply::bytes(content));
  const fs::path old_name = test::with_suffix(target, ".part");
  const fs::path outside = dir.path() / "outside.txt";
  test::write_text(outside, "outside");
  std::vector<std::pair<std::string, std::function<void()>>> hostiles = {
      {"a folder", [&] { fs::create_directories(old_name / "inside"); }},
  };
#ifndef _WIN32
  hostiles.push_back({"a named pipe", [&] { test::make_fifo(old_name); }});
  hostiles.push_back({"a link to a file outside", [&] { fs::create_symlink(outside, old_name); }});
#endif
  for (const auto& [name, plant] : hostiles) {
    SCOPED_TRACE(name);
    fs::remove_all(target.parent_path());
    fs::create_directories(target.parent_path());
    plant();
    std::expected<void, std::string> result = std::unexpected("did not return");
    EXPECT_TRUE(test::returns_promptly([&] { result = core::download_file(job_for(url, target, content)); }, {old_name}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_text(target), content);
    EXPECT_EQ(test::read_text(outside), "outside");
    EXPECT_EQ(test::names_beside(target), std::vector<std::string>{platform::path_text(old_name.filename())});
  }
}

TEST_F(DownloadFile, AcceptsAnyBodyWithoutSizeOrDigest) {
  FakeServer server;
  server.get(url, FakeReply::bytes(""));
  ASSERT_TRUE(core::download_file(DownloadJob{url, target, std::nullopt, std::nullopt}));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DownloadFile, FollowsTheRetryRules) {
  test::ScopedNetTimings timings(measurable_pauses());
  const std::string file_in_message = "sodium.jar";
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;  // one per attempt; the last repeats
    bool succeeds;
    std::size_t requests;
    std::chrono::milliseconds min_pause;
    std::string message;
  } cases[] = {
      {"404 ends at once", {FakeReply::text("gone", 404)}, false, 1, 0ms,
       "cdn.modrinth.com antwortet mit 404 Not Found für sodium.jar"},
      {"503 three times", {FakeReply::text("busy", 503)}, false, 3, 120ms,
       "cdn.modrinth.com antwortet mit 503 Service Unavailable für sodium.jar"},
      {"503 then good", {FakeReply::text("busy", 503), FakeReply::bytes(content)}, true, 2, 40ms, ""},
      {"short body", {FakeReply::bytes(content.substr(1))}, false, 3, 120ms, "Download unvollständig: sodium.jar"},
      {"wrong digest", {FakeReply::bytes(std::string(content.size(), 'x'))}, false, 3, 120ms,
       "Prüfsumme falsch: sodium.jar"},
      {"body above the size", {FakeReply::bytes(content + "more")}, false, 3, 120ms,
       "Antwort von cdn.modrinth.com ist zu groß"},
      {"wrong digest then good", {FakeReply::bytes(std::string(content.size(), 'x')), FakeReply::bytes(content)}, true,
       2, 40ms, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "mods");
    FakeServer server;
    std::atomic<std::size_t> calls{0};
    server.get(url, [&](const FakeRequest&) {
      const std::size_t n = calls++;
      return c.replies[std::min(n, c.replies.size() - 1)];
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = core::download_file(job_for(url, target, content));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
    if (!c.succeeds) {
      EXPECT_EQ(result.error(), c.message) << c.name;
      EXPECT_FALSE(fs::exists(target)) << c.name;
      EXPECT_FALSE(fs::exists(dir.path() / "mods")) << c.name << ": the folder made for the file is left";
    } else {
      EXPECT_EQ(test::read_text(target), content) << c.name;
    }
    EXPECT_EQ(server.count(url), c.requests) << c.name;
    EXPECT_GE(took, c.min_pause) << c.name;
    EXPECT_EQ(test::names_beside(target), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(DownloadFile, WriteFailuresAreNotRetried) {
  FakeServer server;
  server.get(url, FakeReply::bytes(content));
  test::write_text(dir.path() / "mods", "a file where the folder should be");
  auto result = core::download_file(job_for(url, target, content));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Ordner " + kav::platform::path_text(dir.path() / "mods") + " nicht anlegbar: "))
      << result.error();
  EXPECT_EQ(server.count(url), 1u);
}

TEST_F(DownloadFile, AFailureLeavesTheOldTargetAsItWas) {
  test::write_text(target, "old content");
  FakeServer server;
  server.get(url, FakeReply::bytes(std::string(content.size(), 'x')));
  ASSERT_FALSE(core::download_file(job_for(url, target, content)));
  EXPECT_EQ(test::read_text(target), "old content");
}

TEST_F(DownloadFile, ABodyCutOffIsRetriedAsAConnectionFailure) {
  std::atomic<int> connections{0};
  test::RawServer server({"cdn.modrinth.com"}, [&](test::RawConnection& c) {
    if (connections++ == 0) {
      c.send(test::http_head(200, {{"Content-Length", std::to_string(content.size())}}) + content.substr(0, 10));
      return;  // hang up mid-body
    }
    c.send(test::http_head(200, {{"Content-Length", std::to_string(content.size())}}) + content);
  });
  auto result = core::download_file(job_for(url, target, content));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_text(target), content);
  EXPECT_EQ(connections.load(), 2);
}

TEST_F(DownloadFile, ABodyCutOffAfterARedirectNamesTheHostThatSentIt) {
  test::RawServer server({"cdn.modrinth.com", "piston-data.mojang.com"}, [&](test::RawConnection& c) {
    if (c.request().find("Host: cdn.modrinth.com") != std::string::npos) {
      c.send(test::http_head(302, {{"Location", "https://piston-data.mojang.com/v1/sodium.jar"}, {"Content-Length", "0"}}));
      return;
    }
    c.send(test::http_head(200, {{"Content-Length", std::to_string(content.size())}}) + content.substr(0, 10));
  });
  auto result = core::download_file(job_for(url, target, content));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Fehler bei piston-data.mojang.com: request or response body error");
  EXPECT_FALSE(fs::exists(dir.path() / "mods"));
}

TEST_F(DownloadFile, RefusesAnAnnouncedSizeAboveTheLargestBodyBeforeReading) {
  test::RawServer server({"cdn.modrinth.com"}, [](test::RawConnection& c) {
    c.send(test::http_head(200, {{"Content-Length", std::to_string(core::max_download_size + 1)}}));
    c.stall();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = core::download_file(DownloadJob{url, target, std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Antwort von cdn.modrinth.com ist zu groß");
  EXPECT_EQ(server.connections(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(5s));
  EXPECT_EQ(test::names_beside(target), std::vector<std::string>{});
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks aside, so resident memory tells nothing of what the code holds;
// its allocator's hooks count the bytes in use instead.
std::atomic<long long> heap_in_use{0};
std::atomic<long long> heap_peak{0};

void count_malloc(const volatile void*, std::size_t size) {
  const long long now = heap_in_use += static_cast<long long>(size);
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}
void count_free(const volatile void* block) {
  heap_in_use -= static_cast<long long>(__sanitizer_get_allocated_size(block));
}

// KiB of heap in use at the peak, counted from the first call on.
long peak_memory_kib() {
  static const bool counting = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
  EXPECT_TRUE(counting);
  return static_cast<long>(heap_peak.load() / 1024);
}
#elif defined(_WIN32)
// KiB of the working set at the peak.
long peak_memory_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  EXPECT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
#else
// KiB of resident memory at the peak.
long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
#endif

TEST_F(DownloadFile, MemoryDoesNotGrowWithFileOrAnnouncedSize) {
  if (test::running_under_wine())
    GTEST_SKIP() << "Wine's sockets carry the 128 MiB body over loopback TLS slower than the client's time limit";
  // 128 MiB made up on the fly, so neither side holds the file; a second server announces the
  // largest allowed body and then sends only a little of it.
  constexpr std::size_t size = 128u << 20;
  const std::string block(1 << 16, 'k');
  std::string sha;
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (std::size_t sent = 0; sent < size; sent += block.size()) EVP_DigestUpdate(ctx, block.data(), block.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    sha = to_hex(out, n);
  }
  const long before = peak_memory_kib();
  {
    test::RawServer server({"cdn.modrinth.com"}, [&](test::RawConnection& c) {
      if (!c.send(test::http_head(200, {{"Content-Length", std::to_string(size)}}))) return;
      for (std::size_t sent = 0; sent < size; sent += block.size())
        if (!c.send(block)) return;
    });
    auto result = core::download_file(DownloadJob{url, target, size, ExpectedHash{ExpectedHash::Algorithm::Sha1, sha}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fs::file_size(target), size);
  }
  {
    test::RawServer server({"cdn.modrinth.com"}, [&](test::RawConnection& c) {
      c.send(test::http_head(200, {{"Content-Length", std::to_string(core::max_download_size)}}) + block);
    });
    auto result = core::download_file(DownloadJob{url, target, std::nullopt, std::nullopt});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Fehler bei cdn.modrinth.com: request or response body error");
  }
  EXPECT_LT(peak_memory_kib() - before, 32 * 1024) << "KiB of peak memory growth";
}

// A file set served by a fake CDN: job i is /file-i with content "content of i".
class DownloadAll : public testing::Test {
 protected:
  test::TempDir dir;
  FakeServer server;
  std::mutex mutex;
  std::vector<std::uint64_t> reported;
  std::uint64_t reported_total = 0;

  void SetUp() override {
    server.get(cdn + "/*", [](const FakeRequest& r) {
      if (r.path.find("missing") != std::string::npos) return FakeReply::text("no such file", 404);
      return FakeReply::bytes("content of " + r.path.substr(r.path.rfind('/') + 1));
    });
  }

  std::vector<DownloadJob> jobs(std::size_t count, const std::string& prefix = "file-") {
    std::vector<DownloadJob> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i);
      out.push_back(job_for(cdn + "/" + name, dir.path() / "objects" / kav::platform::path_from_text(name), "content of " + name));
    }
    return out;
  }

  core::DownloadProgress recorder() {
    return [this](const std::string& stage, std::uint64_t done, std::uint64_t total) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(stage, "Assets");
      reported.push_back(done);
      reported_total = total;
    };
  }
};

TEST_F(DownloadAll, AnEmptyListSucceedsWithoutReports) {
  ASSERT_TRUE(core::download_all({}, "Assets", recorder(), false));
  EXPECT_TRUE(reported.empty());
}

TEST_F(DownloadAll, ReportsAboutOneHundredTimes) {
  struct Case {
    std::size_t jobs;
    std::size_t step;
  } cases[] = {{250, 2}, {99, 1}, {150, 1}};
  for (const auto& c : cases) {
    reported.clear();
    fs::remove_all(dir.path() / "objects");
    auto result = core::download_all(jobs(c.jobs), "Assets", recorder(), false);
    ASSERT_TRUE(result) << result.error();
    std::vector<std::uint64_t> expected;
    for (std::uint64_t done = c.step; done <= c.jobs; done += c.step) expected.push_back(done);
    EXPECT_EQ(reported, expected) << c.jobs << " jobs";
    EXPECT_EQ(reported_total, c.jobs);
  }
}

TEST_F(DownloadAll, AnAllCurrentListMakesNoRequest) {
  ASSERT_TRUE(core::download_all(jobs(30), "Assets", recorder(), false));
  const std::size_t requests = server.request_count();
  EXPECT_EQ(requests, 30u);
  reported.clear();
  for (bool verify : {false, true}) {
    ASSERT_TRUE(core::download_all(jobs(30), "Assets", recorder(), verify));
    EXPECT_EQ(server.request_count(), requests);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 30u);
    reported.clear();
  }
}

TEST_F(DownloadAll, VerifyFetchesAFileWhoseContentChanged) {
  ASSERT_TRUE(core::download_all(jobs(5), "Assets", recorder(), false));
  test::write_text(dir.path() / "objects" / "file-3", "CONTENT OF FILE-3");  // same length, other bytes
  ASSERT_TRUE(core::download_all(jobs(5), "Assets", recorder(), false));
  EXPECT_EQ(server.request_count(), 5u);
  ASSERT_TRUE(core::download_all(jobs(5), "Assets", recorder(), true));
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(test::read_text(dir.path() / "objects" / "file-3"), "content of file-3");
}

TEST_F(DownloadAll, SummarisesManyFailuresAndKeepsTheRest) {
  auto list = jobs(100);
  for (std::size_t i : {10u, 50u, 90u}) list[i].url = cdn + "/missing-" + std::to_string(i);
  auto result = core::download_all(list, "Assets", recorder(), false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cdn.modrinth.com antwortet mit 404 Not Found für missing-")) << result.error();
  EXPECT_TRUE(result.error().ends_with(" (und 2 weitere Fehler)")) << result.error();
  std::size_t on_disk = 0;
  for (const auto& entry : fs::directory_iterator(dir.path() / "objects")) {
    EXPECT_EQ(entry.path().extension(), "") << entry.path();
    ++on_disk;
  }
  EXPECT_EQ(on_disk, 97u);
  EXPECT_EQ(reported.back(), 100u);
}

TEST_F(DownloadAll, OneFailureIsReportedAlone) {
  auto list = jobs(3);
  list[1].url = cdn + "/missing-1";
  auto result = core::download_all(list, "Assets", recorder(), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cdn.modrinth.com antwortet mit 404 Not Found für missing-1");
}

TEST_F(DownloadAll, FailedJobsTakeAwayOnlyTheEmptyFoldersTheyMade) {
  const fs::path objects = dir.path() / "objects";
  fs::create_directories(dir.path() / "kept" / "before");
  // The server sends "content of <name>": the same length in capitals fails only the digest,
  // after the folders were made.
  auto broken = [&](const fs::path& path) {
    const std::string name = kav::platform::path_text(path.filename());
    return job_for(cdn + "/" + name, path, upper("content of " + name));
  };
  std::vector<DownloadJob> list{
      job_for(cdn + "/good", objects / "ab" / "good", "content of good"),
      broken(objects / "ab" / "bad-1"),        // shares its new folder with a good file
      broken(objects / "cd" / "ef" / "bad-2"),  // alone in two new folders
      broken(dir.path() / "kept" / "before" / "bad-3"),  // in a folder that was there before
  };
  auto result = core::download_all(list, "Assets", recorder(), false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with(" (und 2 weitere Fehler)")) << result.error();
  EXPECT_EQ(test::read_text(objects / "ab" / "good"), "content of good");
  EXPECT_FALSE(fs::exists(objects / "ab" / "bad-1"));
  EXPECT_FALSE(fs::exists(objects / "cd"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "kept" / "before"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "kept" / "before"));
}

TEST_F(DownloadAll, ManyJobsAcrossTheNetworkThreadsEndWholeAndEachFailureCountsOnce) {
  // Bodies of many sizes, so transfers on different threads interleave chunk by chunk; among them
  // files that are missing, files whose digest never matches, and files that fail once and then
  // arrive.
  constexpr std::size_t count = 600;
  auto body_of = [](std::size_t i) {
    std::string body((i * 7919) % 65536 + 1, static_cast<char>('a' + i % 26));
    body.replace(0, std::min(body.size(), std::to_string(i).size()), std::to_string(i).substr(0, body.size()));
    return body;
  };
  enum class Kind { Good, Missing, WrongDigest, FailsOnce };
  auto kind_of = [](std::size_t i) {
    return i % 37 == 5 ? Kind::Missing : i % 53 == 7 ? Kind::WrongDigest : i % 11 == 3 ? Kind::FailsOnce : Kind::Good;
  };
  std::mutex seen_mutex;
  std::set<std::string> failed_once;
  server.get(cdn + "/many/*", [&](const FakeRequest& r) {
    const std::size_t i = std::stoul(r.path.substr(r.path.rfind('/') + 1));
    if (kind_of(i) == Kind::Missing) return FakeReply::text("no such file", 404);
    if (kind_of(i) == Kind::FailsOnce) {
      std::lock_guard lock(seen_mutex);
      if (failed_once.insert(r.path).second) return FakeReply::text("busy", 503);
    }
    return FakeReply::bytes(body_of(i));
  });
  std::vector<DownloadJob> list;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string expected = body_of(i);
    if (kind_of(i) == Kind::WrongDigest) expected.back() ^= 1;  // same size, another byte
    failures += kind_of(i) == Kind::Missing || kind_of(i) == Kind::WrongDigest;
    list.push_back(job_for(cdn + "/many/" + std::to_string(i), dir.path() / "many" / kav::platform::path_from_text(std::to_string(i)), expected));
  }
  std::atomic<bool> in_report{false};
  auto result = core::download_all(list, "Assets", [&](const std::string& stage, std::uint64_t done, std::uint64_t total) {
    EXPECT_FALSE(in_report.exchange(true)) << "two reports at once";
    recorder()(stage, done, total);
    in_report = false;
  }, false);

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with(" (und " + std::to_string(failures - 1) + " weitere Fehler)")) << result.error();
  std::vector<std::uint64_t> expected_reports;
  for (std::uint64_t done = count / 100; done <= count; done += count / 100) expected_reports.push_back(done);
  EXPECT_EQ(reported, expected_reports);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path target = dir.path() / "many" / kav::platform::path_from_text(std::to_string(i));
    const Kind kind = kind_of(i);
    if (kind == Kind::Missing || kind == Kind::WrongDigest) {
      EXPECT_FALSE(fs::exists(target)) << i;
    } else {
      ASSERT_TRUE(fs::exists(target)) << i;
      EXPECT_TRUE(test::read_text(target) == body_of(i)) << "file " << i << " is not whole";
    }
    EXPECT_EQ(test::names_beside(target), std::vector<std::string>{}) << i;
  }
}

TEST_F(DownloadAll, FetchesATargetNamedTwiceOnce) {
  auto list = jobs(3);
  list.push_back(list[1]);
  auto result = core::download_all(list, "Assets", recorder(), false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(reported_total, 3u);
}

TEST_F(DownloadAll, KeepsAtMost24InFlightAndFreesSlotsOfFailures) {
  // Each request waits until 24 are in progress at once (or a deadline passes), so the peak is
  // what the runner allows, however slow the machine.
  std::mutex gate;
  std::condition_variable all_in;
  int active = 0;
  int peak = 0;
  server.get(cdn + "/slow-*", [&](const FakeRequest& r) {
    std::unique_lock lock(gate);
    peak = std::max(peak, ++active);
    all_in.notify_all();
    all_in.wait_for(lock, 3s, [&] { return peak >= 24; });
    --active;
    return FakeReply::bytes("content of " + r.path.substr(r.path.rfind('/') + 1));
  });
  auto list = jobs(60, "slow-");
  list[0].url = cdn + "/missing-0";  // fails fast; its slot goes to the next job
  auto result = core::download_all(list, "Assets", recorder(), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(peak, 24);
  EXPECT_EQ(reported.back(), 60u);
}

}  // namespace
}  // namespace kav
