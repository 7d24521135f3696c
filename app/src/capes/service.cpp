#include "capes/service.h"

#include <chrono>
#include <utility>

#include "build_config.h"
#include "capes/identity.h"
#include "core/encoding.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/strict_json.h"
#include "core/text.h"

namespace kav::capes {
namespace {

using namespace std::chrono_literals;

constexpr auto request_time_limit = 60'000ms;
constexpr auto picture_time_limit = 30'000ms;

std::string with_query(std::string url, const QueryPairs& pairs) {
  if (pairs.empty()) return url;
  return url + "?" + core::form_encode(pairs);
}

std::string method_name(Method method) {
  switch (method) {
    case Method::Post:
      return "POST";
    case Method::Delete:
      return "DELETE";
    case Method::Get:
      break;
  }
  return "GET";
}

std::string unreachable_message() { return core::tr("Umhang-Server nicht erreichbar"); }
std::string bad_picture_message() { return core::tr("Ungültiges Bild vom Server"); }

// The body as text, or the empty text when it cannot be read within the limit.
std::string body_or_empty(core::HttpResponse& response, std::uint64_t limit) {
  auto body = core::read_body_limited(response, limit);
  return body ? std::move(*body) : std::string();
}

// A GET of a picture: the PNG bytes, the failure status with the response, or no reply at all.
struct PictureReply {
  std::optional<std::string> png;
  std::optional<core::HttpResponse> refusal;
};

std::expected<PictureReply, std::string> get_picture(std::string url) {
  core::HttpRequest request;
  request.url = std::move(url);
  request.timeout = picture_time_limit;
  auto response = core::http_client().send(request);
  if (!response) return std::unexpected(unreachable_message());
  const long status = response->status();
  if (status < 200 || status > 299) return PictureReply{std::nullopt, std::move(*response)};
  auto bytes = core::read_body_limited(*response, cape_picture_limit);
  if (!bytes || !starts_like_png(*bytes)) return std::unexpected(bad_picture_message());
  return PictureReply{std::move(*bytes), std::nullopt};
}

}  // namespace

std::string capes_base_url() { return std::string("https://") + build::vendor_host; }

Json cape_reply_value(std::string_view text) {
  // Parts of a reply reach the page as they came, copied and written out level by level on the
  // stack: a reply nested deeper than any JSON the launcher reads would overflow it.
  if (!core::strict::within_depth_limit(text)) return nullptr;
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

bool starts_like_png(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG"; }

std::expected<Json, std::string> cape_request(std::optional<std::string_view> body, Method method,
                                              std::string_view path, QueryPairs pairs, const CapeProof* proof) {
  std::optional<std::string> bearer;
  if (proof) {
    auto proven = prove_identity(*proof, pairs);
    if (!proven) return std::unexpected(std::move(proven.error()));
    bearer = std::move(*proven);
  }

  core::HttpRequest request;
  request.method = method_name(method);
  request.url = with_query(capes_base_url() + std::string(path), pairs);
  request.timeout = request_time_limit;
  // A proven request is answered by the cape service itself: a redirect is read as its status and
  // never followed, so neither the bearer token nor the proof of a join goes anywhere else.
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  request.follow_redirects = proof == nullptr;
  if (body) {
    request.headers.emplace_back("Content-Type", "image/png");
    request.body = std::string(*body);
  } else {
    request.headers.emplace_back("Content-Length", "0");
    request.headers.emplace_back("Content-Type", "");  // an empty value keeps the client from adding its own
  }

  auto response = core::http_client().send(request);
  if (!response) return std::unexpected(unreachable_message());
  // An unreadable, oversized or non-UTF-8 body counts as empty; JSON refuses invalid UTF-8, so
  // the parse below treats such a body as empty too.
  const std::string text = body_or_empty(*response, cape_reply_limit);
  const long status = response->status();
  if (status < 200 || status > 299) return std::unexpected(cape_error_message(status, text));
  return cape_reply_value(text);
}

std::expected<std::string, std::string> cape_fetch_png(std::string_view path, const QueryPairs& pairs) {
  auto reply = get_picture(with_query(capes_base_url() + std::string(path), pairs));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->png) return core::png_data_url(*reply->png);
  // Invalid UTF-8 becomes U+FFFD, so a refusal with a damaged body is still worded.
  const std::string text = core::utf8_lossy(body_or_empty(*reply->refusal, cape_error_reply_limit));
  return std::unexpected(cape_error_message(reply->refusal->status(), text));
}

std::expected<std::string, std::string> cape_fetch_market_png(std::string_view id) {
  auto reply = get_picture(capes_base_url() + "/capes/market/" + std::string(id) + ".png");
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->png) return std::move(*reply->png);
  const long status = reply->refusal->status();
  return std::unexpected(cape_error_message(status == 404 ? 410 : status, ""));
}

std::string cape_error_message(long status, std::string_view body) {
  const Json reply = cape_reply_value(body);
  std::optional<std::string> code;
  if (reply.is_object()) {
    if (auto it = reply.find("error"); it != reply.end() && it->is_string()) code = it->get<std::string>();
  }
  const auto is = [&](std::string_view name) { return code && *code == name; };

  switch (status) {
    case 400:
      if (is("bad_title")) return core::tr("Der Name muss 2 bis 32 Zeichen lang sein.");
      if (is("bad_style") || is("bad_color")) return core::tr("Diese Vorlage kennt der Server nicht.");
      if (is("bad_text")) return core::tr("Dieser Schriftzug ist nicht erlaubt.");
      break;
    case 401:
      return core::tr(
          "Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.");
    case 403:
      if (is("replay") || is("not_verified"))
        return core::tr("Mojang hat deine Anmeldung nicht bestätigt. Versuch es gleich nochmal.");
      if (is("blocked")) return core::tr("Du darfst keine Umhänge mehr hochladen.");
      if (is("rejected")) return core::tr("Dieses Bild wurde abgelehnt und kann nicht wieder hochgeladen werden.");
      if (is("market_rejected")) return core::tr("Dieses Bild wurde für den Marktplatz schon abgelehnt.");
      break;
    case 404:
      return core::tr("Gibt es nicht mehr.");
    case 409:
      if (is("exists")) return core::tr("Dieses Bild ist schon im Marktplatz eingereicht.");
      break;
    case 410:
      return core::tr("Dieser Umhang ist nicht mehr im Marktplatz.");
    case 413:
    case 415:
      return core::tr("Das Bild ist zu groß oder kein gültiges Bild.");
    case 429: {
      if (is("pending_limit")) return core::tr("Du hast schon 3 Umhänge in der Prüfung für den Marktplatz.");
      if (is("review_limit")) {
        std::string n = "5";
        if (auto it = reply.find("max"); it != reply.end() && it->is_number_unsigned())
          n = std::to_string(it->get<std::uint64_t>());
        return core::fill_placeholder(core::tr("Schon {n} Bilder warten auf Freigabe. Warte, bis eins geprüft ist."),
                                      "{n}", n);
      }
      return core::tr("Zu viele Änderungen. Versuch es gleich nochmal.");
    }
    case 503:
      if (is("mojang_unreachable"))
        return core::tr("Mojang ist gerade nicht erreichbar. Versuch es gleich nochmal.");
      break;
    default:
      break;
  }
  return core::fill_placeholder(core::tr("Umhang-Server antwortet mit {status}"), "{status}", std::to_string(status));
}

}  // namespace kav::capes
