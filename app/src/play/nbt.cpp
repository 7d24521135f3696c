#include "play/nbt.h"

#include <bit>
#include <cstring>

#include "core/i18n.h"
#include "core/text.h"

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

namespace {

void append_game_char(std::string& out, char32_t cp) {
  const auto three = [&out](char32_t unit) {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  };
  if (cp == 0) {
    out += "\xC0\x80";
  } else if (cp < 0x10000) {
    core::append_utf8(out, cp);
  } else {
    const char32_t offset = cp - 0x10000;
    three(0xD800 + (offset >> 10));
    three(0xDC00 + (offset & 0x3FF));
  }
}

// The surrogate a three-byte sequence at `i` stands for, or 0.
char32_t surrogate_at(std::string_view bytes, std::size_t i) {
  if (i + 3 > bytes.size() || static_cast<unsigned char>(bytes[i]) != 0xED) return 0;
  auto [cp, len] = core::code_point_at(bytes, i);
  return len == 3 && cp >= 0xD800 && cp <= 0xDFFF ? cp : 0;
}

}  // namespace

std::string to_game_text(std::string_view utf8, std::size_t max_bytes) {
  std::string out;
  std::string piece;
  for (std::size_t i = 0; i < utf8.size();) {
    auto [cp, len] = core::code_point_at(utf8, i);
    if ((len == 1 && cp >= 0x80) || cp > 0x10FFFF) cp = 0xFFFD;
    i += len;
    piece.clear();
    append_game_char(piece, cp);
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
  }
  return out;
}

std::string from_game_text(std::string_view bytes) {
  std::string utf8;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.substr(i, 2) == "\xC0\x80") {
      utf8 += '\0';
      i += 2;
      continue;
    }
    const char32_t high = surrogate_at(bytes, i);
    const char32_t low = high >= 0xD800 && high < 0xDC00 ? surrogate_at(bytes, i + 3) : 0;
    if (low >= 0xDC00) {
      core::append_utf8(utf8, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
      i += 6;
      continue;
    }
    utf8 += bytes[i++];
  }
  // What is left over (a lone surrogate, a stray byte) is no UTF-8 and reads as U+FFFD.
  return core::utf8_lossy(utf8);
}

}  // namespace kav::play
