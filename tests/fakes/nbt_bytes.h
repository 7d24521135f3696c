#pragma once
// NBT files written byte by byte, independently of the launcher's codec, for fixtures.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kav::test::nbt {

std::string u8(std::uint8_t v);
std::string i16(std::int16_t v);
std::string i32(std::int32_t v);
std::string i64(std::int64_t v);
// A String payload: unsigned 16-bit length, then the bytes.
std::string text(std::string_view bytes);
// One compound entry: id, name, payload.
std::string entry(std::uint8_t id, std::string_view name, std::string_view payload);
// A compound payload: the entries, then the end byte.
std::string compound(const std::vector<std::string>& entries);
// A list payload: element id, count, the payloads.
std::string list(std::uint8_t element_id, const std::vector<std::string>& payloads);
// A whole file: id 10, the root name, the root compound.
std::string root(const std::vector<std::string>& entries, std::string_view name = "");
// A server compound {ip, name}.
std::string server(std::string_view ip, std::string_view name);

}  // namespace kav::test::nbt
