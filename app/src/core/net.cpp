#include "core/net.h"

#include <utility>

#include "core/files.h"
#include "core/i18n.h"
#include "core/strict_json.h"
#include "core/transfer.h"

namespace kav::core {

struct HttpResponse::State {
  MultiLease lease;
  std::unique_ptr<Transfer> transfer;
  bool attached = false;

  ~State() {
    if (attached) curl_multi_remove_handle(lease.get(), transfer->easy());
  }

  void run_until(const std::function<bool()>& done) {
    while (!done()) pump(lease.get(), std::chrono::milliseconds(1000));
  }
};

namespace {

std::string fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [key, value] : values) text = fill_placeholder(std::move(text), key, value);
  return text;
}

std::string too_big_message(std::string_view url) {
  return fill(tr("Antwort von {host} ist zu groß"), {{"{host}", url_host(url)}});
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto node = strict::parse(text);
  if (!node) return std::unexpected(strict::describe(node.error(), text));
  return strict::to_value(*node);
}

std::optional<Json> read_cached_json(const std::filesystem::path& path) {
  auto text = read_file(path, json_body_limit);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return state_->transfer->status(); }
const std::string& HttpResponse::url() const { return state_->transfer->final_url(); }
std::optional<std::uint64_t> HttpResponse::content_length() const { return state_->transfer->content_length(); }
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return state_->transfer->header(name);
}

std::optional<NetFailure> HttpResponse::read_body(const std::function<bool(std::string_view)>& chunk) {
  Transfer& transfer = *state_->transfer;
  if (!transfer.finished()) {
    transfer.on_body = [&](std::string_view piece) { return chunk(piece) ? Transfer::Flow::Take : Transfer::Flow::Stop; };
    transfer.resume();
    state_->run_until([&] { return transfer.finished(); });
    transfer.on_body = nullptr;
  }
  if (transfer.succeeded() || transfer.stopped()) return std::nullopt;
  return transfer.failure();
}

std::expected<HttpResponse, NetFailure> HttpClient::send(const HttpRequest& request) {
  if (!is_https_url(request.url)) return std::unexpected(NetFailure::Builder);
  auto state = std::make_unique<HttpResponse::State>();
  state->transfer = std::make_unique<Transfer>(request, client_settings());
  Transfer& transfer = *state->transfer;
  curl_multi_add_handle(state->lease.get(), transfer.easy());
  state->attached = true;
  state->run_until([&] { return transfer.head_done() || transfer.finished(); });
  if (!transfer.head_done()) return std::unexpected(transfer.failure());
  return HttpResponse(std::move(state));
}

std::expected<HttpResponse, NetFailure> HttpClient::get(std::string_view url) {
  HttpRequest request;
  request.url = std::string(url);
  return send(request);
}

HttpClient& http_client() {
  static HttpClient client;
  client_settings();  // builds the shared state once, before the first request
  return client;
}

std::string_view url_host(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::string_view rest = url.substr(scheme + 3);
  if (const auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  return rest;
}

std::string_view net_failure_text(NetFailure failure) {
  switch (failure) {
    case NetFailure::Builder:
      return "builder error";
    case NetFailure::Send:
      return "error sending request";
    case NetFailure::Redirect:
      return "error following redirect";
    case NetFailure::Body:
      return "request or response body error";
    case NetFailure::Connect:
      break;
  }
  return "error trying to connect";
}

std::string net_error_message(std::string_view url, NetFailure failure) {
  if (failure == NetFailure::Connect)
    return fill(tr("Keine Verbindung zu {host} (Internet prüfen)"), {{"{host}", url_host(url)}});
  return fill(tr("Fehler bei {host}: {error}"), {{"{host}", url_host(url)}, {"{error}", net_failure_text(failure)}});
}

std::string status_text(long status) {
  static const std::map<long, std::string_view> reasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string code = std::to_string(status);
  auto it = reasons.find(status);
  return code + " " + std::string(it == reasons.end() ? std::string_view("<unknown status code>") : it->second);
}

std::string status_message(std::string_view url, long status) {
  return fill(tr("{host} antwortet mit {status}"), {{"{host}", url_host(url)}, {"{status}", status_text(status)}});
}

std::string unreadable_message(std::string_view url, std::string_view error) {
  return fill(tr("Antwort von {host} unlesbar: {error}"), {{"{host}", url_host(url)}, {"{error}", error}});
}

// The status check that every JSON and byte reader shares.
std::expected<HttpResponse, std::string> get_ok(std::string_view url) {
  auto response = http_client().get(url);
  if (!response) return std::unexpected(net_error_message(url, response.error()));
  if (!is_success(response->status())) return std::unexpected(status_message(url, response->status()));
  return std::move(*response);
}

std::expected<std::string, std::string> read_body_limited(HttpResponse& response, std::uint64_t limit) {
  if (auto announced = response.content_length(); announced && *announced > limit)
    return std::unexpected(too_big_message(response.url()));
  // Grown as the bytes arrive, never reserved from what the server announces.
  std::string body;
  bool over_limit = false;
  auto failure = response.read_body([&](std::string_view chunk) {
    if (chunk.size() > limit - body.size()) {
      over_limit = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (over_limit) return std::unexpected(too_big_message(response.url()));
  if (failure) return std::unexpected(net_error_message(response.url(), *failure));
  return body;
}

std::expected<std::string, std::string> fetch_bytes(std::string_view url, std::uint64_t limit) {
  auto response = get_ok(url);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_body_limited(*response, limit);
}

std::expected<Json, std::string> read_json(HttpResponse& response) {
  auto body = read_body_limited(response, json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = parse_json(*body);
  if (!value) return std::unexpected(unreadable_message(response.url(), value.error()));
  return std::move(*value);
}

std::expected<Json, std::string> get_json(std::string_view url) {
  auto response = get_ok(url);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_json(*response);
}

std::expected<Json, std::string> get_json_cached(std::string_view url, const std::filesystem::path& cache_path) {
  auto response = http_client().get(url);
  if (!response || !is_success(response->status())) {
    if (auto cached = read_cached_json(cache_path)) return std::move(*cached);
    if (!response) return std::unexpected(net_error_message(url, response.error()));
    return std::unexpected(status_message(url, response->status()));
  }
  auto body = read_body_limited(*response, json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = parse_json(*body);
  if (!value) return std::unexpected(unreadable_message(url, value.error()));
  if (auto written = write_file_atomic(cache_path, *body); !written) return std::unexpected(std::move(written.error()));
  return std::move(*value);
}

}  // namespace kav::core
