#pragma once
// Where the vendor's cape service lives: a setting of the build, never changed at run time.
#include <string>

namespace kav::capes {

// The HTTPS origin of the vendor's web server: scheme and host, no trailing slash, no path.
std::string capes_base_url();

}  // namespace kav::capes
