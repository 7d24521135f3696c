#include "platform/dns.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {

// 0: the system's name servers.
std::atomic<std::uint32_t> test_server_port{0};

}  // namespace

std::uint32_t shared::dns_test_server_port() { return test_server_port.load(); }

SrvRecord shared::srv_record(std::string target, std::uint16_t port) {
  while (!target.empty() && target.back() == '.') target.pop_back();
  return SrvRecord{std::move(target), port};
}

void shared::add_address(std::vector<std::string>& out, std::string text) {
  if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
}

ScopedDnsServer::ScopedDnsServer(std::uint16_t port) {
  auto old = test_server_port.exchange(port);
  if (old != 0) previous_ = static_cast<std::uint16_t>(old);
}

ScopedDnsServer::~ScopedDnsServer() { test_server_port.store(previous_.value_or(0)); }

}  // namespace kav::platform
