// Whole-version benchmark: `install_direct` fetching a complete version (version document, Fabric
// profile, client jar, libraries, asset index and objects, Java runtime) from nginx over HTTPS on
// loopback, against `curl --parallel --parallel-max 24` fetching the same URLs; then a second
// start with everything on disk, and a start with verify on. Each run is its own child process,
// so wall time, CPU time and peak memory are its own.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net.h"
#include "core/settings.h"
#include "fakes/mojang_world.h"
#include "fakes/test_ca.h"
#include "harness.h"
#include "install/direct/install.h"
#include "install/progress.h"
#include "platform/target.h"
#include "shell/events.h"

namespace fs = std::filesystem;
using namespace kav::bench;
using kav::test::MojangWorld;

namespace {

// Both the parent, which publishes the world, and each install child build their options here from
// the same three numbers, so the child asks for exactly the files that were published.
MojangWorld::Options world_options(std::size_t assets, std::size_t libraries, std::size_t runtime_files) {
  MojangWorld::Options options;
  options.assets = assets;
  // The world always adds three libraries of its own to the version document.
  options.libraries = libraries > 3 ? libraries - 3 : 0;
  options.runtime_files = runtime_files;
  // Sizes are fixed here rather than taken from the command line: 16 KiB per asset and runtime
  // file, 256 KiB per library.
  options.file_size = 16 * 1024;
  options.library_size = 256 * 1024;
  return options;
}

// Counts the installer's events and drops them, giving ProgressReporter a sink with no UI behind
// it.
class CountingSink final : public kav::shell::EventSink {
 public:
  void emit(const std::string&, const kav::OrderedJson&) override { ++events; }
  std::size_t events = 0;
};

// Install mode: one call of the direct installer in a launcher home of its own.
int install_mode(const fs::path& work, int port, bool verify, const MojangWorld::Options& options) {
  setenv("APPDATA", (work / "home").c_str(), 1);
  setenv("HOME", (work / "home").c_str(), 1);
  std::ifstream ca_file(work / "ca.pem");
  kav::core::NetTestHook hook;
  hook.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca_file), std::istreambuf_iterator<char>());
  // One entry per world host, all sent to the single nginx port on loopback.
  for (const auto& host : MojangWorld::hosts()) hook.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  kav::core::set_net_test_hook(hook);
  CountingSink sink;
  kav::install::ProgressReporter progress(sink, options.mc);
  // Uses the host target and default Settings; only failure of the result is checked.
  auto plan = kav::install::install_direct(kav::platform::host_target(), progress, options.mc, options.loader,
                                           kav::core::Settings{}, verify);
  if (!plan) {
    std::fprintf(stderr, "install_direct failed: %s\n", plan.error().c_str());
    return 1;
  }
  return 0;
}

// With the error_code overloads, a missing or unreadable root gives a count of 0 instead of
// throwing.
std::size_t files_under(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file();
  return n;
}

// Every host gets a server block on the same port, told apart by server_name and served from
// srv/<host>, where main wrote the world's tree; all blocks share one certificate. Temp paths stay
// inside the work folder, and "daemon off" keeps nginx in the foreground, so the pid that fork
// returns is the one that is signalled and waited for.
void write_nginx_conf(const fs::path& work, int port) {
  std::ofstream conf(work / "nginx.conf");
  const std::string temp = (work / "nginx").string();
  conf << "user root;\nworker_processes 2;\ndaemon off;\nerror_log stderr warn;\npid " << (work / "nginx.pid").string()
       << ";\nevents { worker_connections 1024; }\n"
       << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
       << "  client_body_temp_path " << temp << ";\n  proxy_temp_path " << temp << ";\n  fastcgi_temp_path " << temp
       << ";\n  uwsgi_temp_path " << temp << ";\n  scgi_temp_path " << temp << ";\n"
       << "  types { application/json json; }\n  default_type application/octet-stream;\n"
       << "  ssl_certificate " << (work / "cert.pem").string() << ";\n"
       << "  ssl_certificate_key " << (work / "key.pem").string() << ";\n";
  for (const auto& host : MojangWorld::hosts()) {
    conf << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    server_name " << host << ";\n"
         << "    root " << (work / "srv" / host).string() << ";\n  }\n";
  }
  conf << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--measure") return measure_mode(argv[2], argv + 4);
  // --install takes exactly six arguments: work folder, port, "verify" or any other word for
  // fetch, then the assets, libraries and runtime file counts.
  if (argc == 8 && std::string(argv[1]) == "--install")
    return install_mode(argv[2], std::stoi(argv[3]), std::string(argv[4]) == "verify",
                        world_options(std::stoul(argv[5]), std::stoul(argv[6]), std::stoul(argv[7])));
  std::size_t assets = 4000;
  std::size_t libraries = 60;
  std::size_t runtime_files = 400;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--assets") assets = std::stoul(argv[i + 1]);
    if (flag == "--libraries") libraries = std::stoul(argv[i + 1]);
    if (flag == "--runtime-files") runtime_files = std::stoul(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  char templ[] = "/tmp/kav-bench-direct-XXXXXX";
  const fs::path work = mkdtemp(templ);
  std::printf("Publishing a version under %s ...\n", work.c_str());
  const MojangWorld world(world_options(assets, libraries, runtime_files));
  world.write_tree(work / "srv");
  // publish gives url and body pairs; their body sizes add up to the total bytes.
  const auto published = world.publish();
  std::uint64_t bytes = 0;
  for (const auto& [url, body] : published) bytes += body.size();
  std::printf("  %zu URLs, %.1f MB\n", published.size(), bytes / 1048576.0);

  const auto& ca = kav::test::TestCa::shared();
  // One certificate is issued for every host, which is why the nginx config can name it once for
  // all server blocks.
  const auto identity = ca.issue(MojangWorld::hosts());
  std::ofstream(work / "ca.pem") << ca.pem();
  write_pem(work / "cert.pem", identity.cert.get(), nullptr);
  write_pem(work / "key.pem", nullptr, identity.key.get());
  const int port = free_port();
  fs::create_directories(work / "nginx" / "logs");
  write_nginx_conf(work, port);
  // Empties stdout's buffer before fork so the child starts with nothing pending.
  std::fflush(stdout);
  const pid_t nginx = fork();
  if (nginx == 0) {
    const std::string conf = (work / "nginx.conf").string();
    const std::string prefix = (work / "nginx").string() + "/";
    // execlp searches PATH for nginx; if it fails, the child exits with 127 and the port check
    // below reports that nginx did not start.
    execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polls the port up to 200 times at 25 ms, about 5 seconds in all.
  for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!port_open(port)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  // curl gets every URL the version is made of, the documents included.
  std::vector<std::string> curl_command{"curl", "--parallel", "--parallel-max", "24", "--silent", "--show-error",
                                        "--fail", "--no-progress-meter", "--create-dirs", "--cacert",
                                        (work / "ca.pem").string()};
  for (const auto& host : MojangWorld::hosts()) {
    curl_command.push_back("--connect-to");
    curl_command.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  }
  {
    std::ofstream config(work / "curl.conf");
    for (const auto& [url, body] : published)
      config << "url = \"" << url << "\"\noutput = \"" << (work / "curl" / url.substr(8)).string() << "\"\n";
  }
  curl_command.push_back("--config");
  curl_command.push_back((work / "curl.conf").string());

  // Each call runs a fresh child with the same world numbers; only the mode word changes.
  auto install = [&](const char* mode) {
    return measure(work, {self_path(), "--install", work.string(), std::to_string(port), mode, std::to_string(assets),
                          std::to_string(libraries), std::to_string(runtime_files)});
  };
  Measure cold_best, curl_best;
  for (int round = 0; round < rounds; ++round) {
    // Each round deletes the launcher home and curl's output so that both start with nothing on
    // disk.
    fs::remove_all(work / "home");
    fs::remove_all(work / "curl");
    Measure cold = install("fetch");
    Measure curl = measure(work, curl_command);
    if (round == 0 || cold.wall < cold_best.wall) cold_best = cold;
    if (round == 0 || curl.wall < curl_best.wall) curl_best = curl;
  }
  // Counted after the rounds, so these are the files left by the last cold install; the warm and
  // verify runs come later.
  const fs::path meta = work / "home" / ".kavelnor" / "meta";
  const std::size_t objects = files_under(meta / "assets" / "objects");
  const std::size_t fetched = files_under(meta);
  // The warm start reuses the home left by the last cold round, and the verify start runs after it
  // on the same home.
  Measure warm = install("fetch");
  Measure verify = install("verify");

  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  std::printf("\nWhole version: %zu assets, %zu libraries, %zu runtime files (%.1f MB), best of %d:\n", assets,
              libraries, runtime_files, bytes / 1048576.0, rounds);
  row("install_direct, empty meta folder", cold_best, 34);
  row("curl --parallel-max 24, same URLs", curl_best, 34);
  // Ratios above 1 mean the installer took longer or used more CPU than curl.
  std::printf("  ratio installer/curl: wall %.2f, cpu %.2f; files in meta: %zu (asset objects %zu)\n",
              cold_best.wall / curl_best.wall, cold_best.cpu / curl_best.cpu, fetched, objects);
  std::printf("\nLater starts:\n");
  row("install_direct, all on disk", warm, 34);
  row("install_direct, verify", verify, 34);

  fs::remove_all(work);
  // Success needs all four exit statuses to be zero and one asset object on disk for each asset
  // requested.
  const bool ok = !cold_best.status && !curl_best.status && !warm.status && !verify.status && objects == assets;
  return ok ? 0 : 1;
}
