#pragma once
// The server status ping: the game's Server List Ping over TCP, after the game's SRV lookup.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::play {

inline constexpr std::uint16_t default_server_port = 25565;

struct HostPort {
  std::string host;  // without brackets
  std::uint16_t port = default_server_port;
  bool explicit_port = false;
  bool operator==(const HostPort&) const = default;
};

// Splits a normalised address: "[v6]:port", "host:port", or a bare host (also a bare IPv6
// address); a port that is missing or not 0-65535 leaves the default.
HostPort split_host_port(std::string_view address);

// The target of the game's SRV record "_minecraft._tcp.<host>", or nothing. Blocking.
std::optional<HostPort> srv_lookup(std::string_view host);

// The wire's variable-length integer (7 bits a byte, least significant first, at most 5 bytes)
// and a packet: its length, its id, its body.
void write_varint(std::string& out, std::uint32_t value);
std::string write_packet(std::uint32_t id, std::string_view body);

// Command server_ping: the reply object of a server's status, or one message. The whole call is
// bound by one deadline, the ping step by a shorter one of its own.
std::expected<OrderedJson, std::string> server_ping(std::string_view address);

struct PingLimits {
  std::chrono::milliseconds total{6000};
  std::chrono::milliseconds ping{2000};
  // Connections that all pings together hold open at once; 0: from the process's open-file limit.
  std::size_t sockets = 0;
};

// Shorter limits for the life of the object (tests only).
class ScopedPingLimits {
 public:
  explicit ScopedPingLimits(PingLimits limits);
  ~ScopedPingLimits();
  ScopedPingLimits(const ScopedPingLimits&) = delete;
  ScopedPingLimits& operator=(const ScopedPingLimits&) = delete;

 private:
  PingLimits previous_;
};

}  // namespace kav::play
