// SRV records through the Windows DNS client.
#include "platform/dns.h"

#include <windows.h>
#include <windns.h>

#include <atomic>

#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

// 0: the system's name servers. DnsQuery_W asks a given server on port 53 only, so a test server
// must listen there.
std::atomic<std::uint32_t> test_server_port{0};

}  // namespace

std::optional<SrvRecord> query_srv(const std::string& name) {
  IP4_ARRAY servers{};
  PIP4_ARRAY extra = nullptr;
  DWORD options = DNS_QUERY_STANDARD;
  if (test_server_port.load() != 0) {
    servers.AddrCount = 1;
    servers.AddrArray[0] = 0x0100007F;  // 127.0.0.1 in network byte order
    extra = &servers;
    options |= DNS_QUERY_BYPASS_CACHE;
  }
  PDNS_RECORDW records = nullptr;
  DNS_STATUS status = DnsQuery_W(win::widen(name).c_str(), DNS_TYPE_SRV, options, extra,
                                 reinterpret_cast<PDNS_RECORD*>(&records), nullptr);
  std::optional<SrvRecord> found;
  if (status == 0) {
    for (PDNS_RECORDW r = records; r && !found; r = r->pNext) {
      if (r->wType != DNS_TYPE_SRV || !r->Data.SRV.pNameTarget) continue;
      std::string host = win::narrow(r->Data.SRV.pNameTarget);
      while (!host.empty() && host.back() == '.') host.pop_back();
      found = SrvRecord{std::move(host), r->Data.SRV.wPort};
    }
  }
  if (records) DnsFree(records, DnsFreeRecordList);
  return found;
}

ScopedDnsServer::ScopedDnsServer(std::uint16_t port) {
  auto old = test_server_port.exchange(port);
  if (old != 0) previous_ = static_cast<std::uint16_t>(old);
}

ScopedDnsServer::~ScopedDnsServer() { test_server_port.store(previous_.value_or(0)); }

}  // namespace kav::platform
