#pragma once
// The socket calls of the fake servers, the same on Linux and Windows: descriptors are ints,
// polling takes a small record of ours, and Winsock is started on first use.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace kav::test {

#ifdef _WIN32
constexpr int no_signal_flag = 0;  // Winsock raises no signal on a closed peer
#else
constexpr int no_signal_flag = MSG_NOSIGNAL;
#endif

// A new socket that no child process inherits; -1 on failure.
int open_socket(int family, int type);
int accept_socket(int listener);
void close_socket(int fd);
// Ends both directions, waking every thread blocked on the socket.
void shutdown_socket(int fd);

struct PollEntry {
  int fd;
  short events;
  short revents;
};
// poll() over the entries; the number that are ready, 0 on time-out, -1 on failure.
int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms);

// A socket that becomes readable for everyone polling it once `raise` was called.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  int fd() const { return fd_; }
  void raise();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kav::test
