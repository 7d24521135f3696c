#include "play/nbt.h"

#include <bit>
#include <cstring>

#include "core/i18n.h"

namespace kav::play {

bool NbtList::operator==(const NbtList&) const = default;
bool NbtCompound::operator==(const NbtCompound&) const = default;
// Out of line: clang 16 recurses without end instantiating a defaulted one on this recursive type.
bool NbtTag::operator==(const NbtTag& other) const { return value == other.value; }

namespace {

struct Damaged {};
struct TooDeep {};

// A cursor over the file; every read past the end is damage. Lengths are checked against the
// whole file's size before anything is allocated for them.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  T number() {
    std::string_view raw = take(sizeof(T));
    std::make_unsigned_t<T> v = 0;
    for (char c : raw) v = static_cast<std::make_unsigned_t<T>>((v << 8) | static_cast<unsigned char>(c));
    return static_cast<T>(v);
  }

  std::string_view take(std::size_t n) {
    if (n > bytes_.size() - pos_) throw Damaged{};
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  std::size_t length() {
    auto n = number<std::int32_t>();
    if (n < 0 || static_cast<std::size_t>(n) > bytes_.size()) throw Damaged{};
    return static_cast<std::size_t>(n);
  }

  std::string text() { return std::string(take(number<std::uint16_t>())); }

  NbtTag payload(std::uint8_t id, int depth) {
    if (depth > nbt_max_depth) throw TooDeep{};
    switch (id) {
      case 1: return {number<std::int8_t>()};
      case 2: return {number<std::int16_t>()};
      case 3: return {number<std::int32_t>()};
      case 4: return {number<std::int64_t>()};
      case 5: return {NbtFloat{number<std::uint32_t>()}};
      case 6: return {NbtDouble{number<std::uint64_t>()}};
      case 7: return {NbtByteArray{std::string(take(length()))}};
      case 8: return {text()};
      case 9: return {list(depth)};
      case 10: return {compound(depth)};
      case 11: return {numbers<std::int32_t>()};
      case 12: return {numbers<std::int64_t>()};
      default: throw Damaged{};
    }
  }

  NbtCompound compound(int depth) {
    NbtCompound out;
    for (;;) {
      auto id = number<std::uint8_t>();
      if (id == 0) return out;
      std::string name = text();
      out.entries.push_back({std::move(name), payload(id, depth + 1)});
    }
  }

 private:
  NbtList list(int depth) {
    NbtList out;
    out.element_id = number<std::uint8_t>();
    std::size_t count = length();
    for (std::size_t i = 0; i < count; ++i) out.items.push_back(payload(out.element_id, depth + 1));
    return out;
  }

  template <class T>
  std::vector<T> numbers() {
    std::size_t count = length();
    std::vector<T> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(number<T>());
    return out;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

template <class T>
void put(std::string& out, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<std::uint16_t>(text.size()));
  out.append(text);
}

template <class T>
void put_numbers(std::string& out, const std::vector<T>& values) {
  put(out, static_cast<std::int32_t>(values.size()));
  for (T v : values) put(out, v);
}

}  // namespace

std::expected<NbtCompound, std::string> nbt_read_root(std::string_view bytes) {
  try {
    Reader reader(bytes);
    if (reader.number<std::uint8_t>() != nbt_compound_id) throw Damaged{};
    reader.text();  // the root's name means nothing to the game
    return reader.compound(0);
  } catch (const Damaged&) {
    return std::unexpected(core::tr("servers.dat ist beschädigt"));
  } catch (const TooDeep&) {
    return std::unexpected(core::tr("servers.dat ist zu tief verschachtelt"));
  }
}

void nbt_write_tag(const NbtTag& tag, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<T>) {
          put(out, v);
        } else if constexpr (std::is_same_v<T, NbtFloat> || std::is_same_v<T, NbtDouble>) {
          put(out, v.bits);
        } else if constexpr (std::is_same_v<T, NbtByteArray>) {
          put(out, static_cast<std::int32_t>(v.bytes.size()));
          out.append(v.bytes);
        } else if constexpr (std::is_same_v<T, std::string>) {
          put_text(out, v);
        } else if constexpr (std::is_same_v<T, NbtList>) {
          put(out, v.items.empty() ? v.element_id : v.items.front().id());
          put(out, static_cast<std::int32_t>(v.items.size()));
          for (const auto& item : v.items) nbt_write_tag(item, out);
        } else if constexpr (std::is_same_v<T, NbtCompound>) {
          for (const auto& entry : v.entries) {
            put(out, entry.value.id());
            put_text(out, entry.name);
            nbt_write_tag(entry.value, out);
          }
          out.push_back('\0');
        } else {
          put_numbers(out, v);
        }
      },
      tag.value);
}

std::string nbt_write_root(const NbtCompound& root) {
  std::string out;
  put(out, nbt_compound_id);
  put_text(out, "");
  nbt_write_tag({root}, out);
  return out;
}

std::optional<std::string> nbt_find_string(const NbtCompound& compound, std::string_view key) {
  for (const auto& entry : compound.entries) {
    if (entry.name != key) continue;
    if (const auto* text = std::get_if<std::string>(&entry.value.value)) return *text;
  }
  return std::nullopt;
}

}  // namespace kav::play
