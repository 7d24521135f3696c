#include "fakes/fake_net.h"

#include <mutex>
#include <optional>
#include <vector>

#include "core/net.h"
#include "fakes/test_ca.h"
#include "testkit.h"

namespace kav::test {
namespace {

struct HostRoute {
  std::string host;
  int port;
  const void* owner;
};

struct Registry {
  std::mutex mutex;
  std::vector<HostRoute> routes;  // oldest first
  NetTimings timings;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Called with the registry locked.
void install(Registry& r) {
  core::NetTestHook hook;
  for (auto it = r.routes.rbegin(); it != r.routes.rend(); ++it)
    hook.connect_to.push_back(it->host + ":443:127.0.0.1:" + std::to_string(it->port));
  // Everything else: a loopback port where nothing listens.
  hook.connect_to.push_back("::127.0.0.1:9");
  hook.extra_ca_pem = TestCa::shared().pem();
  // The client's limits stretch with the machine's load, as the tests' own waits do.
  hook.connect_timeout = scaled(r.timings.connect_timeout);
  hook.request_timeout = scaled(r.timings.request_timeout);
  hook.retry_pause = r.timings.retry_pause;
  core::set_net_test_hook(std::move(hook));
}

}  // namespace

void route_host(const std::string& host, int port, const void* owner) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.routes.push_back({host, port, owner});
  install(r);
}

void unroute_hosts(const void* owner) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.routes, [&](const HostRoute& route) { return route.owner == owner; });
  install(r);
}

ScopedNetTimings::ScopedNetTimings(NetTimings timings) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  previous_ = r.timings;
  r.timings = timings;
  install(r);
}

ScopedNetTimings::~ScopedNetTimings() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.timings = previous_;
  install(r);
}

}  // namespace kav::test
