#pragma once
// DNS service records, the way the game finds a server's real host and port.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kav::platform {

struct SrvRecord {
  std::string target;  // without a trailing "."
  std::uint16_t port = 0;
};

// The first SRV record the system's resolver answers for `name`, or nothing when the query
// fails or holds none. Blocks; callers run it on the pool for blocking work.
std::optional<SrvRecord> query_srv(const std::string& name);

// The addresses the system's resolver gives for `host` (hosts file, then DNS), as text such as
// "127.0.0.1" or "::1"; empty when it knows none. Blocks as long as the resolver takes: a caller
// with a deadline runs it on a thread it can leave behind.
std::vector<std::string> resolve_host(const std::string& host);

// Sends every query, SRV and name lookups alike, to a DNS server on 127.0.0.1 at `port` for the
// life of the object (tests only; names in the hosts file are still answered from it).
class ScopedDnsServer {
 public:
  explicit ScopedDnsServer(std::uint16_t port);
  ~ScopedDnsServer();
  ScopedDnsServer(const ScopedDnsServer&) = delete;
  ScopedDnsServer& operator=(const ScopedDnsServer&) = delete;

 private:
  std::optional<std::uint16_t> previous_;
};

}  // namespace kav::platform
