#pragma once
// A fake HTTPS service on 127.0.0.1 for tests. Routes are written with the product's real URLs;
// the HTTP client reaches the server through its test hook (see fake_net.h) and trusts its
// certificate through the test CA.
//
//   kav::test::FakeServer server;
//   server.get("https://api.modrinth.com/v2/project/abc/version", FakeReply::json(versions));
//   server.get("https://cdn.modrinth.com/data/*", [](const FakeRequest& r) { ... });
//   ... run the code under test ...
//   EXPECT_EQ(server.count("https://api.modrinth.com/v2/project/abc/version"), 1u);
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/test_ca.h"

namespace kav::test {

struct FakeRequest {
  std::string method;
  std::string host;
  std::string path;
  std::string query;  // without "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  int remote_port = 0;  // the client's port: one per connection

  // "https://host/path", without the query.
  std::string url() const { return "https://" + host + path; }
  std::optional<std::string> header(std::string_view name) const;
  // A query parameter, percent-decoded.
  std::optional<std::string> param(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;

  static FakeReply bytes(std::string body, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  static FakeReply json(const Json& value, int status = 200);
  static FakeReply json_text(std::string text, int status = 200);
  static FakeReply status_only(int status);
  static FakeReply redirect(std::string location, int status = 302);
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeServer {
 public:
  // Presents a certificate for these host names (by default every service host).
  explicit FakeServer(std::vector<std::string> hosts = service_hosts());
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Answers `method` for a product URL "https://host/path" (the request's query is not part of
  // the match); a URL ending in "*" matches every path that begins with the rest. The newest
  // matching route answers; a request without one gets 404.
  FakeServer& on(std::string method, std::string url, FakeHandler handler);
  FakeServer& get(std::string url, FakeHandler handler) { return on("GET", std::move(url), std::move(handler)); }
  FakeServer& get(std::string url, FakeReply reply);
  FakeServer& post(std::string url, FakeHandler handler) { return on("POST", std::move(url), std::move(handler)); }
  FakeServer& post(std::string url, FakeReply reply);

  int port() const;
  // Every request received so far, in order of arrival.
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  // Requests whose url() equals `url`.
  std::size_t count(std::string_view url) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::test
