#pragma once
// JSON types used across the launcher: ordered for our own records (field order matters),
// plain for generic values.
#include <nlohmann/json.hpp>
#include <string>

namespace kav {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Serialises without ever throwing on invalid UTF-8 (it is replaced).
inline std::string to_text(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}
inline std::string to_text(const OrderedJson& j, int indent = -1) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}
}  // namespace kav
