#include "core/transfer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "build_config.h"

namespace kav::core {

std::string_view embedded_ca_bundle();  // generated at build time from ca-certificates

namespace {

constexpr const char* user_agent_version = "2.2.0";
constexpr long max_redirects = 5;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("HTTP-Client: curl_global_init failed\n", stderr);
      std::abort();
    }
  });
}

const std::string& user_agent() {
  static const std::string agent =
      std::string("KavelnorLauncher/") + user_agent_version + " (" + kav::build::vendor_host + ")";
  return agent;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// The certificates of a PEM text.
std::vector<std::shared_ptr<X509>> parse_certificates(std::string_view pem) {
  std::vector<std::shared_ptr<X509>> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert, X509_free);
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return certs;
}

std::shared_ptr<X509_STORE> make_trust(std::string_view extra_pem) {
  static const auto embedded = parse_certificates(embedded_ca_bundle());
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  for (const auto& cert : embedded) X509_STORE_add_cert(store.get(), cert.get());
  for (const auto& cert : parse_certificates(extra_pem)) X509_STORE_add_cert(store.get(), cert.get());
  return store;
}

// Hands every new TLS connection the shared store instead of one parsed for it.
CURLcode use_shared_trust(CURL*, void* ssl_ctx, void* store_ptr) {
  auto* store = static_cast<X509_STORE*>(store_ptr);
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// The client's settings and the pool of idle multi handles, behind one lock.
struct ClientState {
  std::mutex mutex;
  std::shared_ptr<const ClientSettings> settings;
  std::vector<CURLM*> idle;
};

ClientState& client_state() {
  static ClientState* state = [] {
    init_curl_once();
    auto* s = new ClientState;
    auto settings = std::make_shared<ClientSettings>();
    settings->trust = make_trust({});
    s->settings = std::move(settings);
    return s;
  }();
  return *state;
}

}  // namespace

std::shared_ptr<const ClientSettings> client_settings() {
  auto& state = client_state();
  std::lock_guard lock(state.mutex);
  return state.settings;
}

void set_net_test_hook(std::optional<NetTestHook> hook) {
  auto& state = client_state();
  auto settings = std::make_shared<ClientSettings>();
  settings->trust = make_trust(hook ? hook->extra_ca_pem : std::string_view());
  if (hook) {
    settings->connect_to = hook->connect_to;
    settings->connect_timeout = hook->connect_timeout;
    settings->request_timeout = hook->request_timeout;
    settings->retry_pause = hook->retry_pause;
  }
  std::vector<CURLM*> stale;
  {
    std::lock_guard lock(state.mutex);
    settings->generation = state.settings->generation + 1;
    state.settings = std::move(settings);
    stale.swap(state.idle);
  }
  // Connections made under the old settings must not serve the new ones.
  for (CURLM* multi : stale) curl_multi_cleanup(multi);
}

bool is_https_url(std::string_view url) {
  init_curl_once();
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  std::string text(url);
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      ok = lower(scheme) == "https";
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return ok;
}

Transfer::Transfer(const HttpRequest& request, std::shared_ptr<const ClientSettings> settings)
    : settings_(std::move(settings)) {
  init_curl_once();
  easy_ = curl_easy_init();
  if (!easy_) {
    std::fputs("HTTP-Client: curl_easy_init failed\n", stderr);
    std::abort();
  }
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A request that carries credentials in a header never follows a redirect, whatever it asked.
  const bool carries_credentials = std::any_of(request.headers.begin(), request.headers.end(),
                                               [](const auto& header) { return lower(header.first) == "authorization"; });
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, request.follow_redirects && !carries_credentials ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_->connect_timeout.count()));
  const auto timeout = request.timeout ? std::min(*request.timeout, settings_->request_timeout) : settings_->request_timeout;
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Trust exactly the embedded roots: no file or folder of the machine we run on.
  curl_easy_setopt(easy_, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &use_shared_trust);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, settings_->trust.get());
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  for (const auto& entry : settings_->connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
  if (connect_to_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "content-type") has_content_type = true;
    headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  headers_ = curl_slist_append(headers_, "Expect:");
  if (request.body && !has_content_type) headers_ = curl_slist_append(headers_, "Content-Type:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (request.body) {
    body_ = *request.body;
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST") {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
  } else if (method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
}

std::optional<std::string> Transfer::header(std::string_view name) const {
  auto it = response_headers_.find(lower(name));
  if (it == response_headers_.end()) return std::nullopt;
  return it->second;
}

void Transfer::resume() {
  if (paused_) {
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }
}

bool Transfer::complete_head() {
  head_done_ = true;
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) final_url_ = url;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    content_length_ = static_cast<std::uint64_t>(length);
  if (on_head && !on_head(*this)) {
    stopped_ = true;
    return false;
  }
  return true;
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (self->head_done_) return self->stopped_ ? 0 : length;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim answer).
    self->response_headers_.clear();
    const auto space = line.find(' ');
    self->status_ = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  const std::string_view content = trim(line);
  if (content.empty()) {
    if (self->status_ >= 100 && self->status_ < 200) return length;
    if (self->status_ >= 300 && self->status_ < 400 && self->response_headers_.contains("location")) {
      // curl follows this one unless it turns out to be the last word; then its body or the
      // end of the transfer completes the head.
      self->saw_redirect_ = true;
      return length;
    }
    return self->complete_head() ? length : 0;
  }
  const auto colon = content.find(':');
  if (colon != std::string_view::npos)
    self->response_headers_.insert_or_assign(lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  return length;
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const std::size_t length = size * count;
  if (!self->head_done_ && !self->complete_head()) return 0;
  if (self->stopped_) return 0;
  if (!self->on_body) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  switch (self->on_body(std::string_view(data, length))) {
    case Flow::Take:
      return length;
    case Flow::Wait:
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    case Flow::Stop:
      break;
  }
  self->stopped_ = true;
  return 0;
}

void Transfer::finish(CURLcode result) {
  finished_ = true;
  result_ = result;
  if (result == CURLE_OK && !head_done_) complete_head();
}

NetFailure Transfer::failure() const {
  long redirects = 0;
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
  switch (result_) {
    case CURLE_TOO_MANY_REDIRECTS:
      return NetFailure::Redirect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return (redirects > 0 || saw_redirect_) ? NetFailure::Redirect : NetFailure::Builder;
    default:
      break;
  }
  if (is_connect_failure(result_)) return NetFailure::Connect;
  if (head_done_) return NetFailure::Body;
  if (result_ == CURLE_SEND_ERROR || result_ == CURLE_RECV_ERROR) {
    // Broken during the TLS handshake of a new connection: the connection never stood.
    long connects = 0;
    curl_off_t tls_done = 0;
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &tls_done);
    if (connects > 0 && tls_done == 0) return NetFailure::Connect;
  }
  return NetFailure::Send;
}

MultiLease::MultiLease() {
  auto& state = client_state();
  {
    std::lock_guard lock(state.mutex);
    generation_ = state.settings->generation;
    if (!state.idle.empty()) {
      multi_ = state.idle.back();
      state.idle.pop_back();
    }
  }
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_) {
    std::fputs("HTTP-Client: curl_multi_init failed\n", stderr);
    std::abort();
  }
}

MultiLease::MultiLease(MultiLease&& other) noexcept
    : multi_(std::exchange(other.multi_, nullptr)), generation_(other.generation_) {}

MultiLease::~MultiLease() {
  if (!multi_) return;
  auto& state = client_state();
  {
    std::lock_guard lock(state.mutex);
    if (state.settings->generation == generation_) {
      state.idle.push_back(multi_);
      return;
    }
  }
  curl_multi_cleanup(multi_);
}

void pump(CURLM* multi, std::chrono::milliseconds wait) {
  curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  int running = 0;
  curl_multi_perform(multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (transfer) transfer->finish(message->data.result);
  }
}

}  // namespace kav::core
