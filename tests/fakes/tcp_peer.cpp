#include "fakes/tcp_peer.h"


#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/sockets.h"

namespace kav::test {

struct TcpConnection::Impl {
  int fd;
  const std::atomic<bool>& stop;

  // Waits until the socket is readable; false when the server stops first.
  bool wait_readable() {
    while (!stop) {
      PollEntry p{fd, POLLIN, 0};
      if (poll_sockets(&p, 1, 50) > 0) return true;
    }
    return false;
  }
};

std::optional<std::string> TcpConnection::read(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    if (!impl_.wait_readable()) return std::nullopt;
    char buf[65536];
    auto got = recv(impl_.fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::optional<std::string> TcpConnection::read_packet() {
  std::uint32_t length = 0;
  for (int i = 0; i < 5; ++i) {
    auto byte = read(1);
    if (!byte) return std::nullopt;
    auto b = static_cast<unsigned char>((*byte)[0]);
    length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return read(length);
  }
  return std::nullopt;
}

bool TcpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = ::send(impl_.fd, bytes.data(), bytes.size(), no_signal_flag);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TcpConnection::stall() {
  while (impl_.wait_readable()) {
    char buf[256];
    if (recv(impl_.fd, buf, sizeof buf, 0) <= 0) return;
  }
}

struct TcpPeer::Impl {
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> connections{0};
  TcpBehaviour behaviour;
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> workers;

  void accept_loop() {
    while (!stop) {
      PollEntry p{listener, POLLIN, 0};
      if (poll_sockets(&p, 1, 50) <= 0) continue;
      int fd = accept_socket(listener);
      if (fd < 0) continue;
      ++connections;
      std::lock_guard lock(mutex);
      workers.emplace_back([this, fd] {
        TcpConnection::Impl impl{fd, stop};
        TcpConnection connection(impl);
        behaviour(connection);
        close_socket(fd);
      });
    }
  }
};

TcpPeer::TcpPeer(TcpBehaviour behaviour, bool ipv6) : impl_(std::make_unique<Impl>()) {
  sockaddr_storage storage{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  start(std::move(behaviour), &storage, len);
}

TcpPeer::TcpPeer(TcpBehaviour behaviour, const char* ipv4, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  sockaddr_storage storage{};
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4, &a->sin_addr) != 1) throw std::runtime_error("tcp peer: not an IPv4 address");
  start(std::move(behaviour), &storage, sizeof *a);
}

void TcpPeer::start(TcpBehaviour behaviour, void* address, unsigned length) {
  sockaddr_storage& storage = *static_cast<sockaddr_storage*>(address);
  auto len = static_cast<socklen_t>(length);
  const bool ipv6 = storage.ss_family == AF_INET6;
  impl_->behaviour = std::move(behaviour);
  impl_->listener = open_socket(storage.ss_family, SOCK_STREAM);
  if (impl_->listener < 0 || bind(impl_->listener, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      listen(impl_->listener, 128) != 0 || getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
    throw std::runtime_error("tcp peer: no socket");
  impl_->port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

TcpPeer::~TcpPeer() {
  impl_->stop = true;
  impl_->acceptor.join();
  for (auto& w : impl_->workers) w.join();
  close_socket(impl_->listener);
}

std::uint16_t TcpPeer::port() const { return impl_->port; }
std::size_t TcpPeer::connections() const { return impl_->connections; }

std::string varint(std::uint32_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    out.push_back(static_cast<char>(value ? byte | 0x80 : byte));
  } while (value);
  return out;
}

std::string packet(std::uint32_t id, std::string_view body) {
  std::string rest = varint(id) + std::string(body);
  return varint(static_cast<std::uint32_t>(rest.size())) + rest;
}

}  // namespace kav::test
