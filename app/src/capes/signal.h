#pragma once
// The signal files that tell the game mod to reload the cape: cape-signal.txt with the moment of
// the change and cape-standard.txt with the player keys that use the cape service here, in the
// folder config/kavelnor of every game folder that can run the client mod.
#include <filesystem>
#include <string_view>
#include <vector>

namespace kav::capes {

// Writes both files in every game folder; never fails. A key that is not 32 lower-case hex
// digits writes nothing.
void signal_cape_change(std::string_view key);

// The subfolders of a folder in listing order, links left out, at most 500; none when the
// folder cannot be listed.
std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& folder);

// Whether a folder of another launcher holds the client mod.
bool has_client_mod(const std::filesystem::path& folder);

}  // namespace kav::capes
