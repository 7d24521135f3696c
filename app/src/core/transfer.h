#pragma once
// One libcurl transfer with the client's fixed settings, shared by the single requests of `net`
// and the download runner: it recognises the head of the final response (after redirects),
// hands the body on as it arrives, and knows which kind of failure ended it.
#include <curl/curl.h>
#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net.h"

namespace kav::core {

// The client's settings as they stand now (the test hook applied).
struct ClientSettings {
  std::vector<std::string> connect_to;
  // The embedded roots (plus the test CA when a test asks for it), parsed once and shared by
  // every connection: parsing the bundle costs more than a TLS handshake on loopback.
  std::shared_ptr<X509_STORE> trust;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds request_timeout{180'000};
  std::chrono::milliseconds retry_pause{600};
  std::uint64_t generation = 0;  // changes with every new test hook
};
std::shared_ptr<const ClientSettings> client_settings();

// True when the URL parses and its scheme is https; anything else is not even sent.
bool is_https_url(std::string_view url);

class Transfer {
 public:
  Transfer(const HttpRequest& request, std::shared_ptr<const ClientSettings> settings);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }

  // Called once, when the head of the final response is there; false ends the transfer
  // without reading its body.
  std::function<bool(Transfer&)> on_head;
  // Receives the body: it takes a piece, stops the transfer, or lets the piece wait (the
  // transfer pauses) until `resume`. While on_body is empty the body waits too.
  enum class Flow { Take, Wait, Stop };
  std::function<Flow(std::string_view)> on_body;
  void resume();

  bool head_done() const { return head_done_; }
  bool finished() const { return finished_; }
  // True when on_head or on_body ended the transfer.
  bool stopped() const { return stopped_; }
  bool succeeded() const { return finished_ && result_ == CURLE_OK; }
  // What broke a transfer that finished neither well nor by our own stop.
  NetFailure failure() const;

  long status() const { return status_; }
  const std::string& final_url() const { return final_url_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  std::optional<std::string> header(std::string_view name) const;

  // Told by the driver of the multi handle when curl is done with this transfer.
  void finish(CURLcode result);

 private:
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  bool complete_head();

  std::shared_ptr<const ClientSettings> settings_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::string body_;
  bool head_done_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  bool saw_redirect_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  long status_ = 0;
  std::string final_url_;
  std::optional<std::uint64_t> content_length_;
  std::map<std::string, std::string> response_headers_;  // lower-case names
};

// A multi handle on loan from the client's pool; its connections stay open for the next user.
class MultiLease {
 public:
  MultiLease();
  ~MultiLease();
  MultiLease(MultiLease&& other) noexcept;
  MultiLease& operator=(MultiLease&&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
  std::uint64_t generation_ = 0;
};

// Runs what is ready on the multi handle, tells finished transfers, then waits at most `wait`
// for more to do (a wake-up from another thread also ends the wait).
void pump(CURLM* multi, std::chrono::milliseconds wait);

}  // namespace kav::core
