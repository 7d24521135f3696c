#pragma once
// The one HTTP client of the launcher and the few ways every subsystem uses it: a request whose
// body is read under a byte limit, JSON replies, a JSON GET with a cached copy, and the three
// message patterns into which every remote failure is turned.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kav::core {

// Body limits of the readers.
inline constexpr std::uint64_t json_body_limit = 16 * 1024 * 1024;
inline constexpr std::uint64_t signature_body_limit = 4096;

// What ended a request that got no usable answer; each kind has its own wording.
enum class NetFailure {
  Builder,   // the URL cannot be parsed or is not https; nothing was sent
  Connect,   // name resolution, TCP, proxy tunnel or TLS handshake failed, or any time-out
  Send,      // the request failed after the connection stood
  Redirect,  // more than 5 redirects, or a redirect to an address that is not https
  Body,      // the body broke off
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the request body (POST, PUT); an empty body carries no content type of its own.
  std::optional<std::string> body;
  // A time limit for this whole exchange; the client's own limit still applies when shorter.
  std::optional<std::chrono::milliseconds> timeout;
  // False for every request whose body or headers hold a secret: a redirect (3xx) is then the
  // answer, never followed. A request with an Authorization header never follows one anyway.
  bool follow_redirects = true;
};

// A response whose head has arrived; its body waits until it is read (or is never read, when the
// response is dropped).
class HttpResponse {
 public:
  struct State;
  explicit HttpResponse(std::unique_ptr<State> state);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  // The URL that answered, after redirects.
  const std::string& url() const;
  // The exact body length the server announced, if it did.
  std::optional<std::uint64_t> content_length() const;
  // The value of a header of the final response (name in any case).
  std::optional<std::string> header(std::string_view name) const;

  // Passes the body to `chunk` as it arrives; `chunk` answers false to stop reading. Answers the
  // failure that broke the body off, or nothing (also when `chunk` stopped it).
  std::optional<NetFailure> read_body(const std::function<bool(std::string_view)>& chunk);

 private:
  std::unique_ptr<State> state_;
};

// The shared client: built on first use, its connections kept for reuse by later requests.
class HttpClient {
 public:
  std::expected<HttpResponse, NetFailure> send(const HttpRequest& request);
  std::expected<HttpResponse, NetFailure> get(std::string_view url);
};
HttpClient& http_client();

// The host part of a URL as messages show it (a port or user part stays in).
std::string_view url_host(std::string_view url);
// The client's own description of a failure ("error trying to connect"), untranslated.
std::string_view net_failure_text(NetFailure failure);
// "Keine Verbindung zu {host} (Internet prüfen)" or "Fehler bei {host}: {error}".
std::string net_error_message(std::string_view url, NetFailure failure);
// The status code with its standard reason phrase: "404 Not Found".
std::string status_text(long status);
// "{host} antwortet mit {status}".
std::string status_message(std::string_view url, long status);
// "Antwort von {host} unlesbar: {error}".
std::string unreadable_message(std::string_view url, std::string_view error);

// A GET whose status must be a success; other statuses and failed sends come back worded.
std::expected<HttpResponse, std::string> get_ok(std::string_view url);

std::expected<std::string, std::string> read_body_limited(HttpResponse& response, std::uint64_t limit);
std::expected<std::string, std::string> fetch_bytes(std::string_view url, std::uint64_t limit);
std::expected<Json, std::string> read_json(HttpResponse& response);
std::expected<Json, std::string> get_json(std::string_view url);
// A JSON GET whose good answers are kept in cache_path and read back when the server cannot be
// reached or answers with a bad status.
std::expected<Json, std::string> get_json_cached(std::string_view url, const std::filesystem::path& cache_path);

// Test-only: lets the test suite reach fake servers on loopback with the product's real URLs and
// keeps its waits short. Production never sets it.
struct NetTestHook {
  // CURLOPT_CONNECT_TO entries, "host:443:127.0.0.1:port".
  std::vector<std::string> connect_to;
  // Trusted in addition to the embedded bundle.
  std::string extra_ca_pem;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds request_timeout{180'000};
  // The pause before download attempt k is k times this.
  std::chrono::milliseconds retry_pause{600};
};
void set_net_test_hook(std::optional<NetTestHook> hook);

}  // namespace kav::core
