#include "fakes/raw_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/net.h"
#include "fakes/sockets.h"
#include "fakes/fake_net.h"
#include "fakes/test_ca.h"

namespace kav::test {

struct RawConnection::Impl {
  int fd = -1;
  int stop_fd = -1;  // readable once the server stops
  SSL* ssl = nullptr;
  std::string request;

  // Waits until the socket has something to read; false when the server stops first.
  bool wait_readable() {
    PollEntry fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (ssl && SSL_pending(ssl) > 0) return true;
      if (poll_sockets(fds, 2, -1) < 0) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }
};

const std::string& RawConnection::request() const { return impl_.request; }

std::string RawConnection::target() const {
  const auto first = impl_.request.find(' ');
  if (first == std::string::npos) return {};
  const auto second = impl_.request.find(' ', first + 1);
  return impl_.request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(impl_.ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::stall() {
  char buffer[4096];
  while (impl_.wait_readable()) {
    const long n = impl_.ssl ? SSL_read(impl_.ssl, buffer, sizeof buffer) : ::recv(impl_.fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;  // the client gave up
  }
}

struct RawServer::Impl {
  ServerIdentity identity;
  SSL_CTX* ctx = nullptr;
  RawBehaviour behaviour;
  RawOptions options;
  int listen_fd = -1;
  StopSignal stop;
  int port = 0;
  std::atomic<std::size_t> accepted{0};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::set<int> open_fds;

  void close_connection(int fd) {
    {
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    close_socket(fd);
  }

  void serve(int fd) {
    RawConnection::Impl conn;
    conn.fd = fd;
    conn.stop_fd = stop.fd();
    if (!options.handshake) {
      RawConnection(conn).stall();
      close_connection(fd);
      return;
    }
    conn.ssl = SSL_new(ctx);
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) == 1) {
      bool ok = true;
      if (options.read_request) {
        char buffer[4096];
        while (conn.request.find("\r\n\r\n") == std::string::npos) {
          if (!conn.wait_readable()) {
            ok = false;
            break;
          }
          const int n = SSL_read(conn.ssl, buffer, sizeof buffer);
          if (n <= 0) {
            ok = false;
            break;
          }
          conn.request.append(buffer, static_cast<std::size_t>(n));
        }
      }
      if (ok) {
        RawConnection connection(conn);
        behaviour(connection);
      }
      SSL_shutdown(conn.ssl);
    }
    SSL_free(conn.ssl);
    close_connection(fd);
  }

  void accept_loop() {
    PollEntry fds[2] = {{listen_fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
      if (poll_sockets(fds, 2, -1) < 0) return;
      if (fds[1].revents) return;
      const int fd = accept_socket(listen_fd);
      if (fd < 0) continue;
      ++accepted;
      std::lock_guard lock(mutex);
      open_fds.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

RawServer::RawServer(std::vector<std::string> hosts, RawBehaviour behaviour, RawOptions options)
    : impl_(std::make_unique<Impl>()) {
#ifndef _WIN32
  // A client that hangs up mid-body must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  impl_->identity = TestCa::shared().issue(hosts);
  impl_->behaviour = std::move(behaviour);
  impl_->options = options;
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx || SSL_CTX_use_certificate(impl_->ctx, impl_->identity.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->ctx, impl_->identity.key.get()) != 1)
    throw std::runtime_error("raw server: TLS setup failed");
  impl_->listen_fd = open_socket(AF_INET, SOCK_STREAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("raw server: bind failed");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
  for (const auto& host : hosts) route_host(host, impl_->port, this);
}

RawServer::~RawServer() {
  unroute_hosts(this);
  // Tell every connection to stop; they see the stop signal become readable.
  impl_->stop.raise();
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
    // Wakes connections blocked in a handshake, a read or a write.
    for (int fd : impl_->open_fds) shutdown_socket(fd);
  }
  for (auto& worker : workers) worker.join();
  close_socket(impl_->listen_fd);
  SSL_CTX_free(impl_->ctx);
}

int RawServer::port() const { return impl_->port; }
std::size_t RawServer::connections() const { return impl_->accepted.load(); }

std::string http_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = core::status_text(status);
  std::string head = "HTTP/1.1 " + text + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

}  // namespace kav::test
