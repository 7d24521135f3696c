// SRV records through the Windows DNS client, host names through the system's resolver.
#include "platform/dns.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windns.h>

#include "platform/sys.h"
#include "platform/windows/wide.h"

namespace kav::platform {
namespace {

// DnsQuery_W asks a given server on port 53 only, so a test server must listen there; a test
// server on any other port gets no question, and the real ones none either.
constexpr std::uint32_t dns_port = 53;

// The resolver functions need Winsock started in this process; it stays started.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string address_text(int family, const void* address) {
  wchar_t text[INET6_ADDRSTRLEN] = {};
  if (!InetNtopW(family, address, text, INET6_ADDRSTRLEN)) return {};
  return win::narrow(text);
}

// With `numeric_only` an address literal is read and nothing is asked.
std::vector<std::string> resolve_by_system(const std::wstring& host, bool numeric_only = false) {
  std::vector<std::string> out;
  if (!winsock_ready()) return out;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (numeric_only) hints.ai_flags = AI_NUMERICHOST;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (ADDRINFOW* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET)
      shared::add_address(out, address_text(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr));
    if (a->ai_family == AF_INET6)
      shared::add_address(out, address_text(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr));
  }
  FreeAddrInfoW(found);
  return out;
}

// One query of `type` to the test server on 127.0.0.1, never from the cache: a test's answers
// are its own.
PDNS_RECORDW ask_test_server(const std::wstring& name, WORD type) {
  IP4_ARRAY servers{};
  servers.AddrCount = 1;
  servers.AddrArray[0] = 0x0100007F;  // 127.0.0.1 in network byte order
  PDNS_RECORDW records = nullptr;
  DNS_STATUS status = DnsQuery_W(name.c_str(), type, DNS_QUERY_STANDARD | DNS_QUERY_BYPASS_CACHE, &servers,
                                 reinterpret_cast<PDNS_RECORD*>(&records), nullptr);
  if (status != 0 && records) {
    DnsFree(records, DnsFreeRecordList);
    records = nullptr;
  }
  return records;
}

// Windows answers "localhost" and address literals itself, without a question to any server; every
// other name goes to the test server (Windows has no call that reads the hosts file alone and asks
// nobody else).
std::vector<std::string> resolve_with_test_server(const std::wstring& host, std::uint32_t port) {
  if (CompareStringOrdinal(host.c_str(), -1, L"localhost", -1, TRUE) == CSTR_EQUAL) return resolve_by_system(host);
  std::vector<std::string> out = resolve_by_system(host, true);
  if (!out.empty()) return out;
  if (port != dns_port) return out;
  for (WORD type : {WORD{DNS_TYPE_A}, WORD{DNS_TYPE_AAAA}}) {
    PDNS_RECORDW records = ask_test_server(host, type);
    for (PDNS_RECORDW r = records; r; r = r->pNext) {
      if (r->wType == DNS_TYPE_A && type == DNS_TYPE_A)
        shared::add_address(out, address_text(AF_INET, &r->Data.A.IpAddress));
      if (r->wType == DNS_TYPE_AAAA && type == DNS_TYPE_AAAA)
        shared::add_address(out, address_text(AF_INET6, &r->Data.AAAA.Ip6Address));
    }
    if (records) DnsFree(records, DnsFreeRecordList);
  }
  return out;
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& host) {
  if (host.empty()) return {};
  const std::wstring wide = win::widen(host);
  if (auto port = shared::dns_test_server_port(); port != 0) return resolve_with_test_server(wide, port);
  return resolve_by_system(wide);
}

std::optional<SrvRecord> query_srv(const std::string& name) {
  const auto port = shared::dns_test_server_port();
  if (port != 0 && port != dns_port) return std::nullopt;
  const std::wstring wide = win::widen(name);
  PDNS_RECORDW records = nullptr;
  if (port != 0) {
    records = ask_test_server(wide, DNS_TYPE_SRV);
  } else if (DnsQuery_W(wide.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr, reinterpret_cast<PDNS_RECORD*>(&records),
                        nullptr) != 0) {
    if (records) DnsFree(records, DnsFreeRecordList);
    records = nullptr;
  }
  std::optional<SrvRecord> found;
  for (PDNS_RECORDW r = records; r && !found; r = r->pNext) {
    if (r->wType != DNS_TYPE_SRV || !r->Data.SRV.pNameTarget) continue;
    found = shared::srv_record(win::narrow(r->Data.SRV.pNameTarget), r->Data.SRV.wPort);
  }
  if (records) DnsFree(records, DnsFreeRecordList);
  return found;
}

}  // namespace kav::platform
