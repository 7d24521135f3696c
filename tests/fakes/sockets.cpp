#include "fakes/sockets.h"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace kav::test {

int open_socket(int family, int type) {
#ifdef _WIN32
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  return ::socket(family, type | SOCK_CLOEXEC, 0);
#endif
}

int accept_socket(int listener) {
#ifdef _WIN32
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
#else
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

void close_socket(int fd) {
  if (fd < 0) return;
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(fd));
#else
  ::close(fd);
#endif
}

void shutdown_socket(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
#ifdef _WIN32
  std::vector<WSAPOLLFD> fds(count);
  for (std::size_t i = 0; i < count; ++i) fds[i] = {static_cast<SOCKET>(entries[i].fd), entries[i].events, 0};
  int n = WSAPoll(fds.data(), static_cast<ULONG>(count), timeout_ms);
#else
  std::vector<pollfd> fds(count);
  for (std::size_t i = 0; i < count; ++i) fds[i] = {entries[i].fd, entries[i].events, 0};
  int n = ::poll(fds.data(), count, timeout_ms);
#endif
  for (std::size_t i = 0; i < count; ++i) entries[i].revents = n > 0 ? fds[i].revents : 0;
  return n;
}

StopSignal::StopSignal() {
  fd_ = open_socket(AF_INET, SOCK_DGRAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("stop signal: no socket");
  port_ = ntohs(addr.sin_port);
}

StopSignal::~StopSignal() { close_socket(fd_); }

void StopSignal::raise() {
  // The datagram stays unread, so the socket stays readable for every poller.
  int sender = open_socket(AF_INET, SOCK_DGRAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port_));
  ::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close_socket(sender);
}

}  // namespace kav::test
