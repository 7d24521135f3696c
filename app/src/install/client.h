#pragma once
// Makes one instance ready for the Kavelnor client: release from the signed catalog, Fabric
// loader and Fabric API, both jars in the mods folder, older copies removed, the record written.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "install/instance.h"
#include "install/progress.h"

namespace kav::install {

// `refresh` false lets an existing valid record answer without any network access; `verify`
// true forbids every answer from the existing record. The error is a translated message.
std::expected<Installed, std::string> install_client(const ProgressReporter& progress, std::string_view mc, bool refresh,
                                                     bool verify);

// Removes from `mods` every other copy of the client mod and of the Fabric API, also switched-off
// ones ("*.jar.disabled"), keeping the two named files. Failures are ignored.
void remove_older_jars(const std::filesystem::path& mods, std::string_view client_file, std::string_view api_file);

}  // namespace kav::install
