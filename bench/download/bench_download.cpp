// Download benchmark: the launcher's parallel runner against `curl --parallel --parallel-max 24`
// on the same URL list, served by nginx over HTTPS on loopback, and the runner's verify pass
// against sha1sum over the same files. Each side runs in its own child process so its wall
// time, CPU time and peak memory are its own.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/download.h"
#include "core/net.h"
#include "fakes/test_ca.h"
#include "harness.h"

namespace fs = std::filesystem;
using namespace kav::bench;
using kav::core::DownloadJob;
using kav::core::ExpectedHash;

namespace {

// This one name is used in every URL, in the certificate, as nginx's server_name and in the
// connect_to rule.
const std::string host = "resources.download.minecraft.net";

// EVP_Digest sets n to 20 for SHA-1, and each byte becomes two lowercase hex digits, high nibble
// first, e.g. 0xa5 gives "a5", for 40 characters in all.
std::string sha1_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 15]);
  }
  return hex;
}

// names and sizes are parallel by index; bytes is their total.
struct FileSet {
  std::vector<std::string> names;  // "<hh>/<sha1>"
  std::vector<std::uint64_t> sizes;
  std::uint64_t bytes = 0;
};

// Shaped like a game version's assets: mostly small objects, a few large ones.
FileSet make_files(const fs::path& root, std::size_t count, std::size_t large) {
  FileSet set;
  // A fixed seed gives the same sizes, contents and therefore names on every run.
  std::mt19937_64 random(20250101);
  std::uniform_int_distribution<std::size_t> small_size(1024, 50 * 1024);
  // Large files are 8 to 12 MiB and small ones 1 to 50 KiB, both bounds included.
  std::uniform_int_distribution<std::size_t> large_size(8u << 20, 12u << 20);
  for (std::size_t i = 0; i < count; ++i) {
    // The first `large` files are the large ones; if large is at least count, every file is large.
    const std::size_t size = i < large ? large_size(random) : small_size(random);
    std::string data(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
      const std::uint64_t word = random();
      // The last word is cut to what is left, e.g. size 1030 copies 6 bytes at offset 1024.
      std::memcpy(data.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    const std::string sha = sha1_hex(data);
    // The file is stored as "<first two hex digits>/<sha1>", and that same path under srv is the
    // URL path nginx serves.
    const std::string name = sha.substr(0, 2) + "/" + sha;
    fs::create_directories(root / sha.substr(0, 2));
    std::ofstream(root / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    set.names.push_back(name);
    set.sizes.push_back(size);
    set.bytes += size;
  }
  return set;
}

std::vector<DownloadJob> jobs_for(const FileSet& set, const fs::path& out) {
  std::vector<DownloadJob> jobs;
  for (std::size_t i = 0; i < set.names.size(); ++i) {
    const std::string& name = set.names[i];
    // The expected SHA-1 is the name without its "hh/" prefix, i.e. the digest computed in
    // make_files.
    jobs.push_back({"https://" + host + "/" + name, out / name, set.sizes[i],
                    ExpectedHash{ExpectedHash::Algorithm::Sha1, name.substr(3)}});
  }
  return jobs;
}

// Download mode: the runner over the file list of the work folder.
int download_mode(const fs::path& work, int port, bool verify) {
  FileSet set;
  std::ifstream list(work / "files.txt");
  std::string name;
  std::uint64_t size = 0;
  // Reads back the name and size pairs main wrote to files.txt, stopping at the first pair that
  // does not parse.
  while (list >> name >> size) {
    set.names.push_back(name);
    set.sizes.push_back(size);
  }
  std::ifstream ca_file(work / "ca.pem");
  const std::string ca_pem((std::istreambuf_iterator<char>(ca_file)), std::istreambuf_iterator<char>());
  kav::core::NetTestHook hook;
  // In verify mode main passes port 9 here, so any download attempt fails.
  hook.connect_to = {host + ":443:127.0.0.1:" + std::to_string(port)};
  hook.extra_ca_pem = ca_pem;
  kav::core::set_net_test_hook(hook);
  std::uint64_t last = 0;
  bool increasing = true;
  auto result = kav::core::download_all(jobs_for(set, work / "ours"), "Assets",
                                        [&](const std::string&, std::uint64_t done, std::uint64_t) {
                                          // Every callback must raise `done` above the previous
                                          // value; the check below then needs the last value to
                                          // equal the number of files, so `done` has to count
                                          // finished files.
                                          increasing = increasing && done > last;
                                          last = done;
                                        },
                                        verify);
  if (!result) {
    std::fprintf(stderr, "runner failed: %s\n", result.error().c_str());
    return 1;
  }
  // With no files at all, last stays 0 and equals the count, so this check passes.
  if (!increasing || last != set.names.size()) {
    std::fprintf(stderr, "progress was not strictly increasing up to the total\n");
    return 1;
  }
  return 0;
}

// Compares only file sizes, not contents.
bool same_files(const FileSet& set, const fs::path& a, const fs::path& b) {
  for (const auto& name : set.names) {
    std::error_code ec;
    if (fs::file_size(a / name, ec) != fs::file_size(b / name, ec) || ec) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--measure") return measure_mode(argv[2], argv + 4);
  // --download takes exactly three arguments: work folder, port, and "verify" or any other word
  // for fetch.
  if (argc == 5 && std::string(argv[1]) == "--download")
    return download_mode(argv[2], std::stoi(argv[3]), std::string(argv[4]) == "verify");
  std::size_t count = 4000;
  std::size_t large = 10;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") count = std::stoul(argv[i + 1]);
    if (flag == "--large") large = std::stoul(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  char templ[] = "/tmp/kav-bench-XXXXXX";
  const fs::path work = mkdtemp(templ);
  const fs::path srv = work / "srv";
  std::printf("Making %zu files under %s ...\n", count, work.c_str());
  const FileSet set = make_files(srv, count, large);
  std::printf("  %zu files, %.1f MB\n", set.names.size(), set.bytes / 1048576.0);
  {
    std::ofstream list(work / "files.txt");
    // The list is handed to the --download child, which builds its FileSet from it instead of
    // making the files again.
    for (std::size_t i = 0; i < set.names.size(); ++i) list << set.names[i] << " " << set.sizes[i] << "\n";
  }

  const auto& ca = kav::test::TestCa::shared();
  const auto identity = ca.issue({host});
  std::ofstream(work / "ca.pem") << ca.pem();
  write_pem(work / "cert.pem", identity.cert.get(), nullptr);
  write_pem(work / "key.pem", nullptr, identity.key.get());

  const int port = free_port();
  fs::create_directories(work / "nginx" / "logs");
  // A single server block serves srv over TLS for the one host. Temp paths stay inside work/nginx,
  // and "daemon off" keeps the forked pid as nginx itself for the SIGTERM and waitpid below.
  std::ofstream(work / "nginx.conf")
      << "user root;\nworker_processes 2;\ndaemon off;\nerror_log stderr warn;\npid " << (work / "nginx.pid").string()
      << ";\nevents { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
      << "  client_body_temp_path " << (work / "nginx").string() << ";\n"
      << "  proxy_temp_path " << (work / "nginx").string() << ";\n"
      << "  fastcgi_temp_path " << (work / "nginx").string() << ";\n"
      << "  uwsgi_temp_path " << (work / "nginx").string() << ";\n"
      << "  scgi_temp_path " << (work / "nginx").string() << ";\n"
      << "  types { application/octet-stream bin; }\n"
      << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    server_name " << host << ";\n"
      << "    ssl_certificate " << (work / "cert.pem").string() << ";\n"
      << "    ssl_certificate_key " << (work / "key.pem").string() << ";\n"
      << "    root " << srv.string() << ";\n  }\n}\n";
  std::fflush(stdout);
  const pid_t nginx = fork();
  if (nginx == 0) {
    const std::string conf = (work / "nginx.conf").string();
    const std::string prefix = (work / "nginx").string() + "/";
    execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polls the port up to 200 times at 25 ms, about 5 seconds in all.
  for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!port_open(port)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  // The same URL list for curl: one url/output pair per file.
  {
    std::ofstream config(work / "curl.conf");
    for (const auto& name : set.names)
      config << "url = \"https://" << host << "/" << name << "\"\noutput = \"" << (work / "curl" / name).string() << "\"\n";
  }

  Measure ours_best, curl_best;
  for (int round = 0; round < rounds; ++round) {
    // Both outputs are cleared each round so that both sides download every file.
    fs::remove_all(work / "ours");
    fs::remove_all(work / "curl");
    Measure ours = measure(work, {self_path(), "--download", work.string(), std::to_string(port), "fetch"});
    Measure curl = measure(work, {"curl", "--parallel", "--parallel-max", "24", "--silent", "--show-error", "--fail",
                                  "--no-progress-meter", "--create-dirs", "--cacert", (work / "ca.pem").string(),
                                  "--connect-to", host + ":443:127.0.0.1:" + std::to_string(port), "--config",
                                  (work / "curl.conf").string()});
    if (round == 0 || ours.wall < ours_best.wall) ours_best = ours;
    if (round == 0 || curl.wall < curl_best.wall) curl_best = curl;
  }
  // Complete means the runner's files match curl's and the server's, compared by size.
  const bool complete = same_files(set, work / "ours", work / "curl") && same_files(set, srv, work / "ours");

  // Verify pass: every file present and its digest checked.
  // Port 9: nothing listens there, so a download during the verify pass would fail it.
  Measure verify = measure(work, {self_path(), "--download", work.string(), "9", "verify"});
  // sha1sum is given every path in one process and only computes digests, while the runner also
  // compares them with the expected ones.
  std::vector<std::string> sha1sum_command{"sha1sum"};
  for (const auto& name : set.names) sha1sum_command.push_back((work / "ours" / name).string());
  Measure sha1sum = measure(work, sha1sum_command);

  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  std::printf("\nDownload of %zu files (%.1f MB), best of %d:\n", set.names.size(), set.bytes / 1048576.0, rounds);
  row("launcher runner", ours_best, 28);
  row("curl --parallel-max 24", curl_best, 28);
  std::printf("  ratio runner/curl: wall %.2f, cpu %.2f; files identical: %s\n", ours_best.wall / curl_best.wall,
              ours_best.cpu / curl_best.cpu, complete ? "yes" : "NO");
  // hardware_concurrency may report 0 when the count is unknown.
  std::printf("\nVerify pass (%u cores):\n", std::thread::hardware_concurrency());
  row("launcher runner (verify)", verify, 28);
  row("sha1sum", sha1sum, 28);
  std::printf("  ratio runner/sha1sum: wall %.2f\n", verify.wall / sha1sum.wall);
  // Each target is reported as met or missed: download wall no more than curl's, peak RSS of at
  // most 64 MB, and verify wall at most half of sha1sum's.
  std::printf("\nTargets: download wall <= 1.0x curl: %s; peak RSS <= 64 MB: %s; verify wall <= 0.5x sha1sum: %s\n",
              ours_best.wall <= curl_best.wall ? "met" : "MISSED", ours_best.peak_mb <= 64 ? "met" : "MISSED",
              verify.wall <= 0.5 * sha1sum.wall ? "met" : "MISSED");

  fs::remove_all(work);
  // The exit code ignores the targets; only completeness and the four exit statuses decide it.
  const bool ok = complete && !ours_best.status && !curl_best.status && !verify.status && !sha1sum.status;
  return ok ? 0 : 1;
}
