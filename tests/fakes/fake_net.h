#pragma once
// Points the launcher's HTTP client at the fake servers of a test. Each fake server routes its
// host names here; the client's test hook then sends "host:443" to that server's loopback port,
// trusts the test CA, and keeps time-outs and retry pauses short. Hosts no fake server answers
// for go to a closed loopback port, so a test never reaches the internet.
#include <chrono>
#include <string>

namespace kav::test {

// Sends requests for `host` to 127.0.0.1:port until `unroute_hosts(owner)`. The newest route of
// a host wins while it lasts.
void route_host(const std::string& host, int port, const void* owner);
void unroute_hosts(const void* owner);

// The client's waits while fake servers are routed: generous enough for a loaded machine, short
// enough that no test waits for minutes.
struct NetTimings {
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds request_timeout{20'000};
  std::chrono::milliseconds retry_pause{5};
};

// Other waits for the life of the object (for the tests of time-outs and retry pauses).
class ScopedNetTimings {
 public:
  explicit ScopedNetTimings(NetTimings timings);
  ~ScopedNetTimings();
  ScopedNetTimings(const ScopedNetTimings&) = delete;
  ScopedNetTimings& operator=(const ScopedNetTimings&) = delete;

 private:
  NetTimings previous_;
};

}  // namespace kav::test
