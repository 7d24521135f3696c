/*
 * Offers a library picture to the cape market or withdraws an offer, each as a proven POST to the
 * service; a submission uploads the picture bytes with the trimmed title, a withdrawal sends only
 * the id.
 */
#include "capes/submission.h"

#include "capes/identity.h"
#include "capes/library.h"
#include "capes/service.h"
#include "core/i18n.h"
#include "core/text.h"

namespace kav::capes {

std::expected<OrderedJson, std::string> cape_submit(std::string_view id, std::string_view title) {
  // The picture is read before the identity is proven, so an unknown picture fails without any
  // request.
  auto bytes = read_library_picture(id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  const std::string trimmed(core::trim_white_space(title));
  auto reply = cape_request(*bytes, Method::Post, "/api/market/submit", {{"title", trimmed}}, &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return OrderedJson(to_text(*reply));
}

std::expected<OrderedJson, std::string> cape_withdraw(std::string_view id) {
  // An id that is not 10 lower-case hex digits fails before anything is sent.
  if (!is_lower_hex(id, 10)) return std::unexpected(core::tr("Unbekannte Einreichung"));
  auto identity = require_cape_identity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto reply = cape_request(std::nullopt, Method::Post, "/api/market/withdraw", {{"id", std::string(id)}}, &*identity);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The service's reply is dropped; success answers null.
  return OrderedJson(nullptr);
}

}  // namespace kav::capes
