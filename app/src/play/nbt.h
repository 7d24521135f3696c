#pragma once
// The game's named binary tag format (NBT), uncompressed, as servers.dat uses it. Texts are held
// as the bytes the file had, so a rewrite gives back exactly what the game wrote, also where the
// game's own text encoding is not UTF-8.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kav::play {

struct NbtTag;
struct NbtEntry;

struct NbtFloat {
  std::uint32_t bits = 0;  // kept raw so a rewrite is bit for bit
  bool operator==(const NbtFloat&) const = default;
};
struct NbtDouble {
  std::uint64_t bits = 0;
  bool operator==(const NbtDouble&) const = default;
};
struct NbtByteArray {
  std::string bytes;
  bool operator==(const NbtByteArray&) const = default;
};
struct NbtList {
  std::uint8_t element_id = 0;  // kept for an empty list, whatever it is
  std::vector<NbtTag> items;
  bool operator==(const NbtList&) const;
};
// Entries in file order; a name may repeat and lookups take the first.
struct NbtCompound {
  std::vector<NbtEntry> entries;
  bool operator==(const NbtCompound&) const;
};

// One tagged value; the variant's index plus one is the kind's tag id.
struct NbtTag {
  std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, NbtFloat, NbtDouble, NbtByteArray,
               std::string, NbtList, NbtCompound, std::vector<std::int32_t>, std::vector<std::int64_t>>
      value;
  std::uint8_t id() const { return static_cast<std::uint8_t>(value.index() + 1); }
  bool operator==(const NbtTag&) const;
};

struct NbtEntry {
  std::string name;
  NbtTag value;
  bool operator==(const NbtEntry&) const = default;
};

inline constexpr std::uint8_t nbt_compound_id = 10;
// Containers may nest this deep below the root compound.
inline constexpr int nbt_max_depth = 64;

// The root compound's entries of a whole file. Fails with "servers.dat ist beschädigt" or
// "servers.dat ist zu tief verschachtelt", translated. Bytes after the root are ignored.
std::expected<NbtCompound, std::string> nbt_read_root(std::string_view bytes);

// Appends a tag's payload (no id, no name).
void nbt_write_tag(const NbtTag& tag, std::string& out);
// A whole file: root id, an empty root name, the root's payload.
std::string nbt_write_root(const NbtCompound& root);

// The text of the first entry of that exact name whose value is a String.
std::optional<std::string> nbt_find_string(const NbtCompound& compound, std::string_view key);

// UTF-8 text as the game stores it (Java's modified UTF-8): U+0000 as C0 80 and a character
// beyond U+FFFF as its two UTF-16 surrogates of three bytes each; a byte that is no UTF-8 becomes
// U+FFFD. Cut at a whole character so that it takes at most `max_bytes`.
std::string to_game_text(std::string_view utf8, std::size_t max_bytes = 65535);
// The game's text as UTF-8: surrogate pairs and C0 80 decoded, the plain UTF-8 of older
// writers taken as it is, anything else U+FFFD.
std::string from_game_text(std::string_view bytes);

}  // namespace kav::play
