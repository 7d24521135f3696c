// Mojang's Java runtime list (first byte odd) and runtime manifests (even). The list's texts are
// valid UTF-8; a manifest is laid out as the runtime installer lays it out, for Linux and for
// Windows: every download, executable, folder and link lands inside the runtime folder, and every
// link points inside it too.
#include <set>

#include "install/direct/java.h"
#include "install/direct/runtime_docs.h"
#include "platform/target.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::install;
  namespace fs = std::filesystem;
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) {
    auto list = read_runtime_list(text);
    if (!list) return verdict(false);
    for (const auto& [platform, components] : *list) {
      FUZZ_CHECK(is_valid_utf8(platform));
      for (const auto& [component, builds] : components) {
        FUZZ_CHECK(is_valid_utf8(component));
        for (const auto& build : builds) FUZZ_CHECK(is_valid_utf8(build.manifest.url) && is_valid_utf8(build.version.name));
      }
    }
    return verdict(true);
  }
  auto manifest = read_runtime_manifest(text);
  if (!manifest) return verdict(false);
  const fs::path folder = fuzz_home() / "meta" / "runtime" / "java-runtime-delta";
  for (const auto* target : {&platform::linux_target(), &platform::windows_target()}) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    auto work = lay_out_runtime(*target, folder, *manifest);
    if (!work) continue;  // a folder that could not be made
    std::set<fs::path> paths;
    for (const auto& job : work->jobs) {
      FUZZ_CHECK(is_inside(folder, job.path));
      FUZZ_CHECK(paths.insert(job.path).second);
    }
    for (const auto& path : work->executables) FUZZ_CHECK(paths.count(path) == 1);
    for (const auto& [link, points_to] : work->links) {
      FUZZ_CHECK(target->links && is_inside(folder, link) && paths.insert(link).second);
      // The link may lead to the runtime folder itself, never above it.
      const fs::path rel = (link.parent_path() / points_to).lexically_normal().lexically_relative(folder);
      FUZZ_CHECK(!points_to.is_absolute() && !rel.empty() && *rel.begin() != "..");
    }
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      FUZZ_CHECK(is_inside(folder, it->path()) && it->is_directory());
  }
  return verdict(true);
}
