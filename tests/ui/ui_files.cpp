#include "ui_files.h"

#include <fstream>
#include <sstream>

namespace kav::uitest {

std::string bridge_script() {
  std::ifstream in(std::filesystem::path(KAV_UI_TEST_DIR) / "bridge.js", std::ios::binary);
  if (!in) return "throw new Error('bridge.js missing');\n";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool set_remote_hook(const std::vector<std::string>&, const std::optional<std::filesystem::path>&) {
  return false;
}

}  // namespace kav::uitest
