#pragma once
// The launcher's folders and the check for file names taken from outside.
//
// Every path is computed afresh from the environment on each call; nothing here creates a
// folder. Folders come into being when a file is written into them (see core/files.h).
#include <filesystem>
#include <string_view>

namespace kav::core {

std::filesystem::path launcher_home();  // <application data>/.kavelnor
std::filesystem::path minecraft_dir();  // <application data>/.minecraft
std::filesystem::path cache_dir();      // launcher home/cache
std::filesystem::path instances_dir();  // launcher home/instances
// The folder of one game version; `mc` is joined unchanged, so callers check it first.
std::filesystem::path instance_dir(std::string_view mc);
std::filesystem::path mods_dir(std::string_view mc);  // instance folder/mods
std::filesystem::path meta_dir();                     // launcher home/meta
std::filesystem::path libraries_dir();                // meta/libraries
std::filesystem::path assets_dir();                   // meta/assets
std::filesystem::path versions_dir();                 // meta/versions
std::filesystem::path capes_dir();                    // launcher home/capes

// True when `name` may be used as one file name inside the folders above: 1 to 200 bytes, no
// "..", no leading or trailing blank or dot, no control or reserved character, and no device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) as its stem.
bool is_safe_file_name(std::string_view name);

}  // namespace kav::core
