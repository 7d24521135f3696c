#include "fakes/nbt_bytes.h"

namespace kav::test::nbt {
namespace {

std::string big_endian(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

}  // namespace

std::string u8(std::uint8_t v) { return big_endian(v, 1); }
std::string i16(std::int16_t v) { return big_endian(static_cast<std::uint16_t>(v), 2); }
std::string i32(std::int32_t v) { return big_endian(static_cast<std::uint32_t>(v), 4); }
std::string i64(std::int64_t v) { return big_endian(static_cast<std::uint64_t>(v), 8); }
std::string text(std::string_view bytes) { return big_endian(bytes.size(), 2) + std::string(bytes); }

std::string entry(std::uint8_t id, std::string_view name, std::string_view payload) {
  return u8(id) + text(name) + std::string(payload);
}

std::string compound(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += e;
  return out + u8(0);
}

std::string list(std::uint8_t element_id, const std::vector<std::string>& payloads) {
  std::string out = u8(element_id) + i32(static_cast<std::int32_t>(payloads.size()));
  for (const auto& p : payloads) out += p;
  return out;
}

std::string root(const std::vector<std::string>& entries, std::string_view name) {
  return u8(10) + text(name) + compound(entries);
}

std::string server(std::string_view ip, std::string_view name) {
  return compound({entry(8, "ip", text(ip)), entry(8, "name", text(name))});
}

}  // namespace kav::test::nbt
