#include "fakes/instances.h"

#include "core/paths.h"
#include "testkit.h"

namespace kav::test {

install::Installed installed_record(const std::string& mc) {
  return {mc, "2.3.0", "kavelnor-" + mc + ".jar", "0.16.14", "0.119.2+" + mc, "fabric-api-" + mc + ".jar", 21};
}

void install_instance(const install::Installed& record, const std::string& folder) {
  const std::string name = folder.empty() ? record.mc : folder;
  write_text(core::instance_dir(name) / kav::platform::path_from_text(install::instance_record_name), install::installed_file_text(record));
  write_text(core::mods_dir(name) / kav::platform::path_from_text(record.kavelnor_file), "jar");
  write_text(core::mods_dir(name) / kav::platform::path_from_text(record.fabric_api_file), "jar");
}

}  // namespace kav::test
