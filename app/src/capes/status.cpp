/*
 * Builds the answer of the status command, starting from the neutral values of CapeStatus.
 * cape_status fills in the identity and, for a session token, asks /api/session whether the login
 * still holds. It then reads the worn cape on a second thread while the player's reviews and
 * submissions are read on this one, and status_json turns the result into JSON. Any failed request
 * except an expired login only leaves its own fields neutral.
 */
#include "capes/status.h"

#include <future>
#include <limits>

#include "capes/identity.h"
#include "capes/service.h"
#include "core/i18n.h"

namespace kav::capes {
namespace {

// A member of an object reply, or null.
Json member_or_null(const Json& reply, std::string_view key) {
  // Arrays, null and other non-objects give null for every key.
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? Json(nullptr) : *it;
}

std::string text_member(const Json& reply, std::string_view key, std::string fallback) {
  const Json value = member_or_null(reply, key);
  // A missing member or one of another type gives the fallback: a numeric "state" becomes "none".
  return value.is_string() ? value.get<std::string>() : fallback;
}

std::string service_login_expired() {
  // Must match the 401 text of cape_error_message word for word: cape_status spots an expired
  // login by comparing these texts.
  return core::tr("Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.");
}

// Own pictures and submissions: two requests in turn, each with its own proof.
void read_own(const CapeProof& identity, CapeStatus& status) {
  // The second request runs even when the first fails; each failure just keeps its own fields
  // neutral.
  if (auto mine = cape_request(std::nullopt, Method::Get, "/api/mine", {{"id", identity.key}}, &identity))
    read_mine_reply(*mine, status);
  if (auto market = cape_request(std::nullopt, Method::Get, "/api/market/mine", {{"id", identity.key}}, &identity))
    read_market_mine_reply(*market, status);
}

// The worn cape's hash and picture, asked without proof.
std::pair<std::optional<std::string>, std::optional<std::string>> read_worn(const std::string& key) {
  // The key is the "ids" query value; a failed request or a missing hash answers two empty values.
  auto capes = cape_request(std::nullopt, Method::Get, "/api/capes", {{"ids", key}}, nullptr);
  if (!capes) return {};
  auto hash = worn_hash(*capes, key);
  if (!hash) return {};
  // The picture is named <key>-<hash>.png; when it cannot be fetched, the hash is still answered
  // and the image stays empty.
  auto picture = cape_fetch_png("/capes/" + key + "-" + *hash + ".png", {});
  return {*hash, picture ? std::optional<std::string>(std::move(*picture)) : std::nullopt};
}

}  // namespace

OrderedJson status_json(const CapeStatus& s) {
  // An absent text is written as JSON null.
  const auto optional_text = [](const std::optional<std::string>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); };
  return OrderedJson{{"signed_in", s.signed_in},
                     {"expired", s.expired},
                     {"name", s.name},
                     {"uuid", s.uuid},
                     {"expires", s.expires},
                     {"state", s.state},
                     {"reason", s.reason},
                     {"hash", optional_text(s.hash)},
                     {"image", optional_text(s.image)},
                     {"reviews", OrderedJson::parse(to_text(s.reviews))},
                     {"submissions", OrderedJson::parse(to_text(s.submissions))}};
}

void read_session_reply(const Json& reply, CapeStatus& status) {
  const Json expires = member_or_null(reply, "expires");
  // Negative integers are taken; unsigned values only up to the int64 maximum, so 2^63 is refused
  // and the identity's expiry stays.
  if (expires.is_number_integer() &&
      (!expires.is_number_unsigned() ||
       expires.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    status.expires = expires.get<std::int64_t>();
}

void read_mine_reply(const Json& reply, CapeStatus& status) {
  status.state = text_member(reply, "state", "none");
  status.reason = text_member(reply, "reason", "");
  status.reviews = member_or_null(reply, "reviews");
}

void read_market_mine_reply(const Json& reply, CapeStatus& status) { status.submissions = member_or_null(reply, "items"); }

std::optional<std::string> worn_hash(const Json& reply, std::string_view key) {
  const Json hash = member_or_null(reply, key);
  if (!hash.is_string() || !is_lower_hex(hash.get<std::string>(), 12)) return std::nullopt;
  return hash.get<std::string>();
}

OrderedJson cape_status() {
  CapeStatus status;
  const auto identity = cape_identity();
  // Without an identity, every field keeps its neutral value, signed_in included.
  if (!identity) return status_json(status);
  status.name = identity->name;
  status.uuid = identity->key;
  status.expires = identity->expires;
  status.signed_in = true;

  if (std::holds_alternative<SessionToken>(identity->auth)) {
    auto session = cape_request(std::nullopt, Method::Get, "/api/session", {}, &*identity);
    // Only the expired-login message stops here, with signed_in false and expired true; other
    // failures go on to the remaining requests.
    if (!session && session.error() == service_login_expired()) {
      status.signed_in = false;
      status.expired = true;
      return status_json(status);
    }
    if (session) read_session_reply(*session, status);
  }

  // The lambda captures by reference; get() below waits for it before identity goes out of scope,
  // and read_worn does not touch status.
  auto worn = std::async(std::launch::async, [&] { return read_worn(identity->key); });
  read_own(*identity, status);
  std::tie(status.hash, status.image) = worn.get();
  return status_json(status);
}

}  // namespace kav::capes
