// Mojang's version manifest and version documents (first byte even: a version document, odd: the
// manifest). A version document goes on to what the installer makes of it: the libraries chosen
// for Linux and for Windows, each jar placed inside the libraries folder, once.
#include <set>

#include "install/direct/install.h"
#include "install/direct/mojang.h"
#include "platform/target.h"
#include "support.h"

namespace {

using namespace kav;

void check_plan(const install::VersionJson& fabric, const install::VersionJson& vanilla) {
  const std::filesystem::path libraries = "/fuzz/meta/libraries";
  for (const auto* target : {&platform::linux_target(), &platform::windows_target()}) {
    auto plan = install::select_libraries(*target, fabric, vanilla, libraries);
    FUZZ_CHECK(plan.classpath.size() == plan.jobs.size());
    FUZZ_CHECK(plan.jobs.size() <= fabric.libraries.size() + vanilla.libraries.size());
    std::set<std::filesystem::path> paths;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      FUZZ_CHECK(plan.jobs[i].path == plan.classpath[i]);
      FUZZ_CHECK(is_inside(libraries, plan.jobs[i].path));
      FUZZ_CHECK(paths.insert(plan.jobs[i].path).second);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::install;
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  if (data[0] & 1) {
    auto manifest = read_manifest(text);
    if (!manifest) return verdict(false);
    if (auto entry = find_manifest_entry(manifest->versions, "1.21.4")) FUZZ_CHECK(entry->id == "1.21.4");
    return verdict(true);
  }
  auto version = read_version_json(text);
  if (!version) return verdict(false);
  const std::size_t jvm = version->arguments ? version->arguments->jvm.size() : 0;
  const std::size_t game = version->arguments ? version->arguments->game.size() : 0;
  FUZZ_CHECK(merge_jvm_args(*version, *version).size() == 2 * jvm);
  FUZZ_CHECK(merge_game_args(*version, *version).size() == 2 * game);
  check_plan(VersionJson{}, *version);
  check_plan(*version, VersionJson{});
  return verdict(true);
}
