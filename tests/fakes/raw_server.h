#pragma once
// A TLS server on 127.0.0.1 that lets a test misbehave on purpose: announce a wrong length, cut
// a body off, stall, close without a reply, or never finish the handshake. Each connection runs
// the test's behaviour on its own thread.
//
//   kav::test::RawServer server({"cdn.modrinth.com"}, [](kav::test::RawConnection& c) {
//     c.send(kav::test::http_head(200, {{"Content-Length", "100"}}) + "only ten b");
//   });   // the connection closes when the behaviour returns
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::test {

class RawConnection {
 public:
  struct Impl;
  explicit RawConnection(Impl& impl) : impl_(impl) {}

  // The request head as received (empty when the server was told not to read it).
  const std::string& request() const;
  // The request target, e.g. "/path?x=1".
  std::string target() const;
  // Sends bytes; false when the client is gone.
  bool send(std::string_view bytes);
  // Holds the connection open without a word until the client gives up or the server stops.
  void stall();

 private:
  Impl& impl_;
};

using RawBehaviour = std::function<void(RawConnection&)>;

struct RawOptions {
  // False: accept the TCP connection but never answer the TLS handshake.
  bool handshake = true;
  // False: do not wait for the request head before running the behaviour.
  bool read_request = true;
};

class RawServer {
 public:
  RawServer(std::vector<std::string> hosts, RawBehaviour behaviour, RawOptions options = {});
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const;
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "HTTP/1.1 <status> <reason>\r\n" + the headers + "\r\n".
std::string http_head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace kav::test
