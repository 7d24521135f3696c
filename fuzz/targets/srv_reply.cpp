// The name server's reply to the SRV lookup of a server address: the record taken from it names a
// host of printable text within a name's length.
#include <arpa/nameser.h>

#include "platform/linux/dns_reply.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto record = kav::platform::linux_dns::read_srv_answer(data, size);
  if (!record) return verdict(false);
  FUZZ_CHECK(record->target.size() < NS_MAXDNAME);
  for (unsigned char c : record->target) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  FUZZ_CHECK(!record->target.ends_with('.'));
  return verdict(true);
}
