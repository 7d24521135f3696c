#include "install/services.h"

#include "build_config.h"

namespace kav::install {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string vendor_download_url(std::string_view file) {
  std::string encoded = percent_encode(file);
  for (std::size_t at = encoded.find("%2B"); at != std::string::npos; at = encoded.find("%2B", at + 1))
    encoded.replace(at, 3, "+");
  return "https://" + std::string(build::vendor_host) + "/download/" + encoded;
}

}  // namespace kav::install
