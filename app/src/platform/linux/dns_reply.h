#pragma once
// Linux details of the SRV lookup, open for tests: reading the name server's reply.
#include <cstddef>
#include <optional>

#include "platform/dns.h"

namespace kav::platform::linux_dns {

// The first SRV record in the answer section of a DNS reply of `size` bytes; nothing when the
// reply cannot be read or holds none.
std::optional<SrvRecord> read_srv_answer(const unsigned char* answer, std::size_t size);

}  // namespace kav::platform::linux_dns
