// The official launcher's launcher_profiles.json (first byte even) and the Fabric profile copy
// (odd) as the launcher rewrites them for the official launcher. Whatever the file held, the
// rewritten one is JSON with the launcher's own profile pointing at the instance, keeps every
// other profile and key unchanged, and the version file lands inside the versions folder.
#include <fstream>

#include "core/json.h"
#include "core/paths.h"
#include "core/settings.h"
#include "install/fabric.h"
#include "play/official.h"
#include "support.h"

namespace {

using namespace kav;

constexpr std::string_view mc = "1.21.4";
constexpr std::string_view loader = "0.16.14";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto& home = fuzz_home();
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  std::error_code ec;
  std::filesystem::remove_all(home / ".minecraft", ec);
  const auto profiles_file = core::minecraft_dir() / "launcher_profiles.json";
  const auto profile_copy = install::fabric_cache_dir() / ("fabric-loader-" + std::string(loader) + "-" + std::string(mc) + ".json");
  std::string profile_text = R"({"id":"fabric-loader-0.16.14-1.21.4","inheritsFrom":"1.21.4","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient","libraries":[]})";
  if (data[0] & 1) {
    // Only a copy that is JSON is served without asking Fabric's service.
    if (Json::parse(text, nullptr, false).is_discarded()) return verdict(false);
    profile_text = std::string(text);
  } else {
    put_file(profiles_file, text);
  }
  put_file(profile_copy, profile_text);
  const Json before = Json::parse(file_text(profiles_file), nullptr, false);
  core::Settings settings;
  auto written = play::write_official_profiles(mc, loader, settings);
  if (!written) return verdict(false);

  const auto version_file = play::official_version_path(mc);
  FUZZ_CHECK(is_inside(core::minecraft_dir() / "versions", version_file));
  Json version = Json::parse(file_text(version_file), nullptr, false);
  FUZZ_CHECK(version.is_object() && version["id"] == "kavelnor-" + std::string(mc) && version["inheritsFrom"] == std::string(mc));

  Json after = Json::parse(file_text(profiles_file), nullptr, false);
  FUZZ_CHECK(after.is_object() && after["profiles"].is_object());
  Json& own = after["profiles"]["kavelnor"];
  FUZZ_CHECK(own["lastVersionId"] == "kavelnor-" + std::string(mc));
  FUZZ_CHECK(own["gameDir"] == core::instance_dir(mc).string());
  if (before.is_object()) {
    for (const auto& [key, value] : before.items()) {
      if (key != "profiles") FUZZ_CHECK(after[key] == value);
    }
    if (before.contains("profiles") && before["profiles"].is_object()) {
      for (const auto& [key, value] : before["profiles"].items()) {
        if (key != "kavelnor") FUZZ_CHECK(after["profiles"][key] == value);
      }
    }
  }
  return verdict(true);
}
