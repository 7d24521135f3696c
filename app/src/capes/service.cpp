#include "capes/service.h"

#include "build_config.h"

namespace kav::capes {

std::string capes_base_url() { return std::string("https://") + build::vendor_host; }

}  // namespace kav::capes
