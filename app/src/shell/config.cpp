#include "shell/config.h"

#include <system_error>

#include "build_config.h"

namespace kav::shell {

std::string content_security_policy() {
  const std::string vendor = std::string("https://") + build::vendor_host;
  return "default-src 'self'; "
         "img-src 'self' asset: " + vendor + " https://cdn.modrinth.com data: blob:; "
         "style-src 'self' 'unsafe-inline'; "
         "script-src 'self'; "
         "connect-src 'none'; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'; "
         "frame-src 'none'; "
         "worker-src 'none'; "
         "manifest-src 'none'";
}

AppConfig generate_context() {
  AppConfig config;
  config.content_security_policy = content_security_policy();
  config.ui_files = embedded_ui_files();
  config.icons = embedded_icons();
  return config;
}

bool asset_scope_allows(const std::filesystem::path& instances, const std::filesystem::path& file) {
  std::error_code ec;
  auto root = std::filesystem::canonical(instances, ec);
  if (ec) return false;
  auto real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return false;
  // <instances>/<instance>/screenshots/<file>, and nothing deeper.
  auto folder = real.parent_path();
  if (folder.filename() != "screenshots") return false;
  auto instance = folder.parent_path();
  return instance.parent_path() == root && instance != root;
}

}  // namespace kav::shell
