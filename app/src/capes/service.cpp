#include "capes/service.h"

#include "build_config.h"

namespace kav::capes {

std::string capes_base_url() { return std::string("https://") + build::vendor_host; }

bool starts_like_png(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG"; }

}  // namespace kav::capes
