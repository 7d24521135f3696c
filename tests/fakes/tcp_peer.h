#pragma once
// A plain TCP server on the loopback that runs a test's behaviour on each connection, for
// servers that speak the game's status exchange, well or badly.
//
//   kav::test::TcpPeer server([](kav::test::TcpConnection& c) {
//     c.read_packet();                       // the handshake
//     c.send(std::string("\x86\x80\x80\x80\x80\x01", 6));
//   });
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kav::test {

class TcpConnection {
 public:
  struct Impl;
  explicit TcpConnection(Impl& impl) : impl_(impl) {}
  // Exactly `n` bytes, or nothing when the client closes first.
  std::optional<std::string> read(std::size_t n);
  // One packet of the game's wire format: its id and body, without the length.
  std::optional<std::string> read_packet();
  bool send(std::string_view bytes);
  // Holds the connection without a word until the client closes it or the server stops.
  void stall();

 private:
  Impl& impl_;
};

using TcpBehaviour = std::function<void(TcpConnection&)>;

class TcpPeer {
 public:
  explicit TcpPeer(TcpBehaviour behaviour, bool ipv6 = false);
  // On a given IPv4 address and port, such as 127.0.0.2:25565 for a server found without a SRV
  // record (any 127.x.y.z is the loopback on Linux).
  TcpPeer(TcpBehaviour behaviour, const char* ipv4, std::uint16_t port);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  std::uint16_t port() const;
  std::size_t connections() const;

 private:
  void start(TcpBehaviour behaviour, void* address, unsigned length);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The wire's variable-length integer and a whole packet (length, id, body).
std::string varint(std::uint32_t value);
std::string packet(std::uint32_t id, std::string_view body);

}  // namespace kav::test
