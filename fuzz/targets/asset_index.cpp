// Mojang's asset index, carried on to the download jobs the installer makes of it: one job per
// content, each stored under assets/objects/<two digits>/<hash> with the hash the job checks, and
// never anywhere else whatever the index names.
#include <set>

#include "core/paths.h"
#include "install/direct/asset_index.h"
#include "install/direct/install.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  (void)fuzz_home();
  auto index = install::read_asset_index(as_text(data, size));
  if (!index) return verdict(false);
  std::set<std::string> taken;
  const std::size_t objects = index->objects.size();
  auto jobs = install::asset_jobs(*index, taken);
  FUZZ_CHECK(jobs.size() <= objects && jobs.size() == taken.size());
  const auto folder = core::assets_dir() / "objects";
  std::set<std::string> seen;
  for (const auto& job : jobs) {
    FUZZ_CHECK(is_inside(folder, job.path));
    const std::string hash = job.path.filename().string();
    FUZZ_CHECK(hash.size() == 40 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(job.path.parent_path() == folder / hash.substr(0, 2));
    FUZZ_CHECK(job.url == "https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash);
    FUZZ_CHECK(job.hash && job.hash->hex == hash);
    FUZZ_CHECK(seen.insert(hash).second);
  }
  // A second index naming the same contents adds no job.
  FUZZ_CHECK(install::asset_jobs(*index, taken).empty());
  return verdict(true);
}
