#include "platform/dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

#include "platform/linux/dns_reply.h"
#include "platform/sys.h"

namespace kav::platform {
namespace {

void use_test_server(struct __res_state& state, std::uint32_t port) {
  state.nscount = 1;
  state.nsaddr_list[0].sin_family = AF_INET;
  state.nsaddr_list[0].sin_port = htons(static_cast<std::uint16_t>(port));
  state.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& host) {
  // The name lookup of this thread reads the thread's own resolver state. A name server that
  // never answers is given up after 2 + 4 s, as in the SRV query, so a lookup thread that nobody
  // waits for any more ends within that.
  if (res_init() == 0) {
    if (auto port = shared::dns_test_server_port(); port != 0) use_test_server(_res, port);
    _res.retrans = 2;
    _res.retry = 2;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (a->ai_family == AF_INET) where = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) where = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!where || !inet_ntop(a->ai_family, where, text, sizeof text)) continue;
    shared::add_address(out, text);
  }
  freeaddrinfo(found);
  return out;
}

std::optional<SrvRecord> query_srv(const std::string& name) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return std::nullopt;
  if (auto port = shared::dns_test_server_port(); port != 0) use_test_server(state, port);
  // A server that never answers is given up after 2 + 4 s, whatever the system's options say.
  state.retrans = 2;
  state.retry = 2;
  unsigned char answer[NS_MAXMSG];
  int size = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer, sizeof answer);
  std::optional<SrvRecord> found;
  if (size > 0) found = linux_dns::read_srv_answer(answer, static_cast<std::size_t>(size));
  res_nclose(&state);
  return found;
}

std::optional<SrvRecord> linux_dns::read_srv_answer(const unsigned char* answer, std::size_t size) {
  std::optional<SrvRecord> found;
  ns_msg message;
  if (size > NS_MAXMSG || ns_initparse(answer, static_cast<int>(size), &message) != 0) return found;
  for (int i = 0; i < ns_msg_count(message, ns_s_an) && !found; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_srv) continue;
    if (ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);  // priority, weight, port, target
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) continue;
    found = shared::srv_record(target, static_cast<std::uint16_t>((data[4] << 8) | data[5]));
  }
  return found;
}

}  // namespace kav::platform
