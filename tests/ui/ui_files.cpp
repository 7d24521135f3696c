#include "ui_files.h"

#include <fstream>
#include <sstream>

#include "core/net.h"
#include "platform/native_path.h"

namespace kav::uitest {

std::string bridge_script() {
  std::ifstream in(kav::platform::path_from_text(KAV_UI_TEST_DIR) / "bridge.js", std::ios::binary);
  if (!in) return "throw new Error('bridge.js missing');\n";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool set_remote_hook(const std::vector<std::string>& maps, const std::optional<std::filesystem::path>& ca) {
  core::NetTestHook hook;
  for (const std::string& map : maps) {
    // HOST=127.0.0.1:PORT becomes the client's "HOST:443:127.0.0.1:PORT".
    auto eq = map.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == map.size()) return false;
    hook.connect_to.push_back(map.substr(0, eq) + ":443:" + map.substr(eq + 1));
  }
  // Every other host goes to a closed loopback port: the host never reaches the internet.
  hook.connect_to.push_back("::127.0.0.1:1");
  if (ca) {
    std::ifstream in(*ca, std::ios::binary);
    if (!in) return false;
    std::ostringstream pem;
    pem << in.rdbuf();
    hook.extra_ca_pem = pem.str();
  }
  core::set_net_test_hook(std::move(hook));
  return true;
}

}  // namespace kav::uitest
