#include "ui_files.h"

#include <fstream>
#include <sstream>

#include "build_config.h"

namespace kav::uitest {
namespace {

std::optional<std::string> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_text(const std::string& path) {
  for (const char* ext : {".html", ".js", ".css", ".svg"})
    if (path.ends_with(ext)) return true;
  return false;
}

// The build fills the vendor's host into the UI texts, as it does in the translation tables.
void fill_vendor_host(std::string& text) {
  static const std::string token = "@KAVELNOR_VENDOR_HOST@";
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
    text.replace(at, token.size(), build::vendor_host);
}

}  // namespace

UiFiles::UiFiles(std::optional<std::filesystem::path> src) : root_(src ? *src : std::filesystem::path(KAV_UI_SRC_DIR)) {}

std::optional<std::string> UiFiles::read(const std::string& path) const {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return std::nullopt;
  auto body = slurp(root_ / path.substr(1));
  if (body && is_text(path)) fill_vendor_host(*body);
  return body;
}

std::string UiFiles::content_security_policy() const {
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

std::string bridge_script() {
  auto text = slurp(std::filesystem::path(KAV_UI_TEST_DIR) / "bridge.js");
  return text ? *text : std::string("throw new Error('bridge.js missing');\n");
}

bool set_remote_hook(const std::vector<std::string>&, const std::optional<std::filesystem::path>&) {
  return false;
}

}  // namespace kav::uitest
