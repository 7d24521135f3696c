/*
 * Fetches a document, checks it against the size and SHA-1 given by the referring document, and
 * hands it to a reader. The cached form falls back to a stored copy when the request or its status
 * fails, and it replaces that copy only after an accepted answer. Both fetch paths go through
 * accept_body, so the checks always run in the same order.
 */
#include "install/direct/fetch.h"

#include "core/download.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"

namespace kav::install {
namespace {

std::string unreadable(std::string_view url, const std::string& error) {
  // Only the host goes into the message, not the whole URL.
  auto text = core::fill_placeholder(core::tr("Antwort von {host} unlesbar: {error}"), "{host}", core::url_host(url));
  return core::fill_placeholder(std::move(text), "{error}", error);
}

// Size, digest and reader, in that order; the reader's refusal is worded for the host.
std::optional<std::string> accept_body(std::string_view url, const DocumentCheck& check, const DocumentReader& read,
                                       std::string_view bytes) {
  if (auto wrong = check_document(check, bytes, url)) return wrong;
  if (auto error = read(bytes)) return unreadable(url, *error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_document(const DocumentCheck& check, std::string_view bytes, std::string_view url) {
  // Size is tested before the digest. With check.size 1200 and a 1100-byte body, the incomplete
  // message is returned and no hash is computed.
  if (check.size && bytes.size() != *check.size)
    return core::fill_placeholder(core::tr("Download unvollständig: {file}"), "{file}", core::url_file_name(url));
  if (check.sha1 && !core::digest_matches(core::ExpectedHash{core::ExpectedHash::Algorithm::Sha1, *check.sha1}, bytes))
    return core::fill_placeholder(core::tr("Prüfsumme falsch: {file}"), "{file}", core::url_file_name(url));
  return std::nullopt;
}

std::expected<void, std::string> get_document_cached(std::string_view url, const std::filesystem::path& cache_path,
                                                     const DocumentCheck& check, const DocumentReader& read) {
  auto response = core::http_client().get(url);
  // Any status outside 200–299 (for example 304 or 404) is handled like an unreachable server.
  if (!response || response->status() < 200 || response->status() > 299) {
    // A copy is only taken when it would have been taken as an answer.
    if (auto copy = core::read_file(cache_path, core::json_body_limit)) {
      // A copy that fails the check or the reader is ignored, and the network or status message is
      // returned instead.
      if (!check_document(check, *copy, url) && !read(*copy)) return {};
    }
    if (!response) return std::unexpected(core::net_error_message(url, response.error()));
    return std::unexpected(core::status_message(url, response->status()));
  }
  auto body = core::read_body_limited(*response, core::json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto refused = accept_body(url, check, read, *body)) return std::unexpected(std::move(*refused));
  // The cache is written only after the body was accepted, so a bad answer never overwrites a good
  // copy. A failed write still fails the whole call, even though the reader already took the body.
  if (auto written = core::write_file_atomic(cache_path, *body); !written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> get_document(std::string_view url, const DocumentCheck& check,
                                              const DocumentReader& read) {
  auto body = core::fetch_bytes(url, core::json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto refused = accept_body(url, check, read, *body)) return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace kav::install
