// The server list ping's reply as it comes over the wire: VarInt-framed packets from a server the
// target runs on loopback. First byte even: the rest is sent as it is. Odd: the rest is a status
// text that the target frames correctly itself, so that a readable status must give its reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "play/ping.h"
#include "play/server_status.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

int listener(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  port = ntohs(addr.sin_port);
  return fd;
}

// Takes one connection, reads the client's request, sends `reply` and closes.
void serve_once(int fd, std::string reply) {
  int client = accept(fd, nullptr, nullptr);
  if (client < 0) return;
  timeval wait{0, 200000};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char request[512];
  (void)recv(client, request, sizeof request, 0);
  for (std::size_t at = 0; at < reply.size();) {
    ssize_t n = send(client, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  shutdown(client, SHUT_WR);
  (void)recv(client, request, sizeof request, 0);
  close(client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  static std::uint16_t port = 0;
  static const int fd = listener(port);
  static play::ScopedPingLimits limits(play::PingLimits{2000ms, 100ms});
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  std::string reply;
  if (data[0] & 1) {
    std::string body;
    play::write_varint(body, static_cast<std::uint32_t>(text.size()));
    body += text;
    reply = play::write_packet(0, body);
  } else {
    reply = std::string(text);
  }
  std::thread server(serve_once, fd, reply);
  auto answer = play::server_ping("127.0.0.1:" + std::to_string(port));
  server.join();
  if (data[0] & 1) {
    const Json status = Json::parse(text, nullptr, false);
    FUZZ_CHECK(answer.has_value() == !status.is_discarded());
    if (answer) {
      OrderedJson expected = play::status_reply(status, 0);
      OrderedJson got = *answer;
      expected.erase("ping_ms");
      got.erase("ping_ms");
      FUZZ_CHECK(got == expected);
    }
  }
  if (answer) FUZZ_CHECK(answer->size() == 7);
  return verdict(answer.has_value());
}
