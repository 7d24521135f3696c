#include "shell/web_assets.h"

#include <brotli/decode.h>

#include <utility>

#include "core/files.h"
#include "platform/local_path.h"
#include "platform/native_path.h"
#include "shell/config.h"

namespace kav::shell {
namespace {

platform::WebResponse not_found(std::string_view csp) {
  platform::WebResponse r;
  r.status = 404;
  r.reason = "Not Found";
  r.mime = "text/plain";
  r.headers = {{"Content-Security-Policy", std::string(csp)}};
  return r;
}

platform::WebResponse ok(std::string_view csp, std::string mime, std::string body) {
  platform::WebResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers = {{"Content-Security-Policy", std::string(csp)},
               {"Content-Type", mime.starts_with("text/") || mime == "image/svg+xml" || mime == "application/json"
                                    ? mime + "; charset=utf-8"
                                    : mime},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  r.mime = std::move(mime);
  r.body = std::move(body);
  return r;
}

// The path of a URL of `origin` ("scheme://host"), without query and fragment; nothing when the
// URL belongs to another origin.
std::optional<std::string_view> url_path(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.starts_with('/')) return std::nullopt;
  auto end = rest.find_first_of("?#");
  return rest.substr(0, end);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]);
    int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::string mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},         {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},     {".webp", "image/webp"},
      {".svg", "image/svg+xml"},      {".gif", "image/gif"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},       {".txt", "text/plain"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> decode_embedded(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.size)
    return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> asset_url_path(std::string_view uri) {
  auto raw = url_path(uri, asset_origin);
  if (!raw) return std::nullopt;
  auto decoded = percent_decode(*raw);
  if (!decoded) return std::nullopt;
  for (unsigned char c : *decoded)
    if (c < 32 || c == 127) return std::nullopt;
  // assetUrl puts the absolute path after the host's "/", so the path may begin with "//".
  auto first = decoded->find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  std::string rest = decoded->substr(first);
  // A drive path ("C:\..." as Windows gives it) stands as it is in the Windows program; a POSIX
  // path gave its leading "/" to the URL.
  if (platform::is_local_absolute_path_windows(rest) && platform::is_local_absolute_path(rest))
    return platform::path_from_text(rest);
  return platform::path_from_text("/" + rest);
}

platform::WebResponse serve_app(std::span<const EmbeddedFile> files, std::string_view csp, std::string_view uri) {
  auto path = url_path(uri, app_origin);
  if (!path) return not_found(csp);
  for (const EmbeddedFile& file : files) {
    if (file.path != *path) continue;
    auto body = decode_embedded(file);
    if (!body) return not_found(csp);
    return ok(csp, mime_type(file.path), std::move(*body));
  }
  return not_found(csp);
}

platform::WebResponse serve_asset(const std::filesystem::path& instances, std::string_view csp,
                                  std::string_view uri) {
  auto path = asset_url_path(uri);
  if (!path) return not_found(csp);
  // Read the real path that was checked, not the name from the URL, which could lead elsewhere
  // by the time it is opened.
  std::error_code ec;
  auto real = std::filesystem::canonical(*path, ec);
  if (ec || !asset_scope_allows(instances, real)) return not_found(csp);
  // A screenshot of the largest screens stays far below this; a bigger file is no screenshot.
  constexpr std::uint64_t screenshot_limit = 64 * 1024 * 1024;
  auto body = core::read_file(real, screenshot_limit);
  if (!body) return not_found(csp);
  return ok(csp, mime_type(platform::path_text(real)), std::move(*body));
}

}  // namespace kav::shell
