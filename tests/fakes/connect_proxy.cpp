#include "fakes/connect_proxy.h"


#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/sockets.h"

namespace kav::test {

struct ConnectProxy::Impl {
  int target_port = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> tunnels;
  std::vector<std::string> targets;

  static int connect_loopback(int port) {
    int fd = open_socket(AF_INET, SOCK_STREAM);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close_socket(fd);
      return -1;
    }
    return fd;
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, no_signal_flag);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      PollEntry p{client, POLLIN, 0};
      if (poll_sockets(&p, 1, 100) <= 0) {
        if (stopping) break;
        continue;
      }
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos || !head.starts_with("CONNECT ")) {
      close_socket(client);
      return;
    }
    {
      std::lock_guard lock(mutex);
      targets.push_back(head.substr(8, head.find(' ', 8) - 8));
    }
    int server = connect_loopback(target_port);
    const std::string answer = server < 0 ? "HTTP/1.1 502 Bad Gateway\r\n\r\n" : "HTTP/1.1 200 Connection established\r\n\r\n";
    bool ok = send_all(client, answer.data(), answer.size()) && server >= 0;
    // Bytes the client sent after the head belong to the tunnel.
    if (ok && head.size() > end + 4) ok = send_all(server, head.data() + end + 4, head.size() - end - 4);
    while (ok && !stopping) {
      PollEntry p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll_sockets(p, 2, 100) < 0) break;
      for (int i = 0; i < 2 && ok; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        ok = n > 0 && send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
    if (server >= 0) close_socket(server);
    close_socket(client);
  }

  void accept_loop() {
    while (!stopping) {
      PollEntry p{listener, POLLIN, 0};
      if (poll_sockets(&p, 1, 100) <= 0) continue;
      int client = accept_socket(listener);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] { tunnel(client); });
    }
  }
};

ConnectProxy::ConnectProxy(int target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  impl_->listener = open_socket(AF_INET, SOCK_STREAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    throw std::runtime_error("connect proxy: cannot listen");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  impl_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(impl_->mutex);
    tunnels.swap(impl_->tunnels);
  }
  for (auto& t : tunnels) t.join();
  close_socket(impl_->listener);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace kav::test
