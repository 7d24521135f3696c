// The game's servers.dat (NBT): a file that reads is written back byte for byte the same as far as
// the root reaches, reads again to the same tags, and the game's server list is taken from it.
#include "play/nbt.h"
#include "play/servers_dat.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::play;
  const auto bytes = as_text(data, size);
  auto root = nbt_read_root(bytes);
  if (!root) return verdict(false);
  const std::string written = nbt_write_root(*root);
  auto again = nbt_read_root(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *root);
  FUZZ_CHECK(nbt_write_root(*again) == written);
  // A root with an empty name is written back as the very bytes it was read from.
  if (size >= 3 && data[0] == nbt_compound_id && data[1] == 0 && data[2] == 0)
    FUZZ_CHECK(bytes.substr(0, written.size()) == written);
  for (const NbtEntry& entry : root->entries) {
    if (entry.name != "servers") continue;
    if (const auto* list = std::get_if<NbtList>(&entry.value.value)) (void)read_game_servers(list->items);
  }
  return verdict(true);
}
