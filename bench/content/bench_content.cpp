// Content listing benchmark: `content_list` of 200 mod files (1 to 10 MB each) in one instance,
// with a fake Modrinth API on loopback that knows every file; against sha1sum over the same
// files, once in one process and once spread over every core (xargs -P). Every run is a child
// process of its own, so wall time, CPU time and peak memory are its own.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/kinds.h"
#include "content/listing.h"
#include "core/net.h"
#include "fakes/fake_modrinth.h"
#include "fakes/test_ca.h"
#include "harness.h"

namespace fs = std::filesystem;
using namespace kav::bench;

namespace {

// One version string names the instance folder, is listed as the game version of every fake
// version, and is passed to content_list, so keeping it in one constant keeps the three equal.
const std::string kMc = "1.21.4";

// List mode: one `content_list` call in the prepared launcher home.
int list_mode(const fs::path& work, int port) {
  // Both variables point at the same folder, so the launcher home resolves to work/home whichever
  // of them is read; main has already made home/.kavelnor/instances/<kMc>/mods there.
  setenv("APPDATA", (work / "home").c_str(), 1);
  setenv("HOME", (work / "home").c_str(), 1);
  std::ifstream ca_file(work / "ca.pem");
  kav::core::NetTestHook hook;
  // Reads the whole CA file into a string; a missing ca.pem leaves it empty.
  hook.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca_file), std::istreambuf_iterator<char>());
  for (const char* host : {"api.modrinth.com", "cdn.modrinth.com"})
    hook.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
  // Installed before content_list so that every request the listing makes goes through the hook.
  kav::core::set_net_test_hook(hook);
  auto rows = kav::content::content_list(kMc, "mod");
  if (!rows) {
    std::fprintf(stderr, "content_list failed: %s\n", rows.error().c_str());
    return 1;
  }
  // A row counts as identified when its project_id is not null and as updatable when its update is
  // not null; main gives every even-numbered mod a 1.1 version, so 200 files leave 100 mods with a
  // newer version to offer.
  std::size_t identified = 0;
  std::size_t updates = 0;
  for (const auto& row : *rows) {
    identified += !row["project_id"].is_null();
    updates += !row["update"].is_null();
  }
  std::fprintf(stderr, "  %zu rows, %zu identified, %zu with an update\n", rows->size(), identified, updates);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes are checked before option parsing: --measure hands argv[2] and the command
  // from argv[4] on to the harness, and --list needs exactly the work folder and the port.
  if (argc >= 5 && std::string(argv[1]) == "--measure") return measure_mode(argv[2], argv + 4);
  if (argc == 4 && std::string(argv[1]) == "--list") return list_mode(argv[2], std::stoi(argv[3]));
  std::size_t files = 200;
  std::size_t min_mb = 1;
  std::size_t max_mb = 10;
  int rounds = 3;
  // Options come as flag and value pairs; an unknown flag skips its value, a trailing flag with no
  // value is ignored, and a non-numeric value makes stoul or stoi throw.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::stoul(argv[i + 1]);
    if (flag == "--min-mb") min_mb = std::stoul(argv[i + 1]);
    if (flag == "--max-mb") max_mb = std::stoul(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  char templ[] = "/tmp/kav-bench-content-XXXXXX";
  const fs::path work = mkdtemp(templ);
  const fs::path mods = work / "home" / ".kavelnor" / "instances" / kMc / "mods";
  fs::create_directories(mods);
  std::printf("Writing %zu mod files of %zu-%zu MB under %s ...\n", files, min_mb, max_mb, work.c_str());

  kav::test::FakeServer server;
  kav::test::FakeModrinth modrinth(server);
  // A fixed seed gives the same sizes and contents on every run.
  std::mt19937_64 random(42);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files; ++i) {
    // max_mb must not be below min_mb, or the unsigned subtraction wraps. With 1 and 10, random()
    // % 10 picks 0 to 9, so the size is 1 to 10 MiB less up to 4095 bytes; for 3 MiB less 100
    // bytes that is 3145628.
    const std::size_t size = (min_mb + random() % (max_mb - min_mb + 1)) * 1024 * 1024 - random() % 4096;
    std::string data(size, '\0');
    // Only whole 8-byte words are filled; the last size % 8 bytes stay zero.
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      const std::uint64_t word = random();
      std::memcpy(data.data() + k, &word, 8);
    }
    const std::string project = "P" + std::to_string(i);
    const std::string name = "mod-" + std::to_string(i) + "-1.0.jar";
    std::ofstream(mods / name, std::ios::binary) << data;
    bytes += size;
    modrinth.add_project({project, "mod-" + std::to_string(i), "Mod " + std::to_string(i), std::nullopt});
    // The bytes written to disk are moved into the fake's version file, so the fake holds exactly
    // the jar on disk; data is not read after the move.
    modrinth.add_version({project + "v1", project, "1.0", {kMc}, {"fabric"}, {{name, std::move(data)}}});
    // Every other mod has a newer version to offer.
    if (i % 2 == 0)
      modrinth.add_version({project + "v2", project, "1.1", {kMc}, {"fabric"}, {{"mod-" + std::to_string(i) + "-1.1.jar", "new"}}});
  }
  std::ofstream(work / "ca.pem") << kav::test::TestCa::shared().pem();
  std::printf("  %.1f MB in all\n", bytes / 1048576.0);

  const std::string port = std::to_string(server.port());
  // hardware_concurrency may return 0; the max keeps xargs -P at least 1.
  const std::string nproc = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  const std::string sha1sum_one = "cd '" + mods.string() + "' && sha1sum -- *.jar >/dev/null";
  // xargs -n 8 gives each sha1sum at most 8 files, up to nproc at a time; 200 files make 25
  // sha1sum runs.
  const std::string sha1sum_all = "cd '" + mods.string() + "' && ls | xargs -P " + nproc + " -n 8 sha1sum >/dev/null";

  Measure first_best, later_best, one_best, all_best;
  for (int round = 0; round < rounds; ++round) {
    // Deleting the instance's .kavelnor-modrinth.json before each round gives the first listing no
    // stored state; the second listing runs straight after, on whatever the first left behind.
    fs::remove(work / "home" / ".kavelnor" / "instances" / kMc / ".kavelnor-modrinth.json");
    Measure first = measure(work, {self_path(), "--list", work.string(), port});
    Measure later = measure(work, {self_path(), "--list", work.string(), port});
    Measure one = measure(work, {"sh", "-c", sha1sum_one});
    Measure all = measure(work, {"sh", "-c", sha1sum_all});
    // Each kind keeps its run with the lowest wall time; round 0 seeds the best, so with rounds at
    // 0 or below the printed figures come from default Measures.
    if (round == 0 || first.wall < first_best.wall) first_best = first;
    if (round == 0 || later.wall < later_best.wall) later_best = later;
    if (round == 0 || one.wall < one_best.wall) one_best = one;
    if (round == 0 || all.wall < all_best.wall) all_best = all;
  }
  std::printf("\ncontent_list of %zu mod files (%.1f MB), best of %d:\n", files, bytes / 1048576.0, rounds);
  row("content_list, nothing filed yet", first_best, 36);
  row("content_list, all filed", later_best, 36);
  row("sha1sum, one process", one_best, 36);
  row(("sha1sum, xargs -P " + nproc).c_str(), all_best, 36);
  // Both ratios use the second listing; a value above 1 means the listing took longer than
  // sha1sum.
  std::printf("  ratio listing/sha1sum: %.2f (one process), %.2f (all cores)\n", later_best.wall / one_best.wall,
              later_best.wall / all_best.wall);
  fs::remove_all(work);
  return 0;
}
