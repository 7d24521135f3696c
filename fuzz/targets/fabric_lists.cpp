// Fabric meta's loader list (first byte 1 mod 3), Modrinth's Fabric API version list (0) and the
// Fabric loader's launcher profile (2), and what the installer makes of them.
#include <set>

#include "install/direct/install.h"
#include "install/direct/mojang.h"
#include "install/fabric.h"
#include "platform/target.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::install;
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 1: {
      auto list = read_loader_list(text);
      if (!list) return verdict(false);
      // The choice is always a stable entry of the list itself.
      if (auto loader = first_stable_loader(*list)) {
        bool listed = false;
        for (const auto& e : *list) listed = listed || (e.loader.stable && e.loader.version == *loader);
        FUZZ_CHECK(listed);
      }
      return verdict(true);
    }
    case 0: {
      auto versions = read_fabric_api_versions(text);
      if (!versions) return verdict(false);
      // Whatever the list says, the jar comes only from Modrinth's CDN.
      if (auto choice = choose_fabric_api(*versions, "1.21.4")) {
        FUZZ_CHECK(choice->url.starts_with("https://cdn.modrinth.com/"));
        FUZZ_CHECK(!choice->hash.hex.empty());
      }
      return verdict(true);
    }
    default: {
      // The profile as the installer reads it: parsed JSON, then the version reader; its
      // libraries come first and land inside the libraries folder.
      const Json value = Json::parse(text, nullptr, false);
      if (value.is_discarded()) return verdict(false);
      auto profile = version_json_from_value(value);
      if (!profile) return verdict(false);
      const std::filesystem::path libraries = "/fuzz/meta/libraries";
      for (const auto* target : {&platform::linux_target(), &platform::windows_target()}) {
        auto plan = select_libraries(*target, *profile, VersionJson{}, libraries);
        FUZZ_CHECK(plan.classpath.size() == plan.jobs.size());
        std::set<std::filesystem::path> paths;
        for (const auto& job : plan.jobs) {
          FUZZ_CHECK(is_inside(libraries, job.path));
          FUZZ_CHECK(paths.insert(job.path).second);
        }
      }
      return verdict(true);
    }
  }
}
