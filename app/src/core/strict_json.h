#pragma once
// The one strict reader for every JSON record the launcher reads.
//
// Text is parsed on nlohmann's SAX interface into a `Node` tree that keeps what a plain
// nlohmann value loses: repeated keys, the order of members, and where each value ended in the
// text. Records are then read from that tree by a short table of their fields:
//
//   template <> struct strict::Record<Rule> {
//     static const strict::Table<Rule>& table() {
//       static const strict::Table<Rule> t{"Rule", {
//           strict::required("action", &Rule::action),
//           strict::optional("os", &Rule::os),            // std::optional<OsRule>: absent or null
//           strict::optional("features", &Rule::features), // std::optional<std::map<...>>
//       }};
//       return t;
//     }
//   };
//   auto rule = strict::read_text<Rule>(text);   // std::expected<Rule, std::string>
//
// The rules every record follows: keys match exactly; unlisted keys are skipped whatever they
// hold; a listed key twice fails with "duplicate field `k`"; after the object, the first absent
// required field in table order fails with "missing field `k`"; an `optional` field that is
// absent keeps its initial value; null is a value like any other, so only a std::optional field
// takes it (as empty); every value must have the declared type; any failure fails the whole
// document. Errors from text end with " at line L column C".
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kav::core::strict {

inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

// One parsed JSON value.
struct Node {
  enum class Kind { Null, Boolean, Negative, Unsigned, Float, String, Array, Object };
  struct Member;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;      // Kind::Negative: an integer written with a minus sign
  std::uint64_t unsigned_ = 0;    // Kind::Unsigned
  double floating = 0;            // Kind::Float: a fraction, an exponent, or too large for 64 bits
  std::string text;               // Kind::String
  std::vector<Node> items;        // Kind::Array
  std::vector<Member> members;    // Kind::Object, in document order, repeated keys kept
  std::size_t end = no_position;  // byte offset just past the value in its text

  const Node* find(std::string_view key) const;  // the last member with that key
};

struct Node::Member {
  std::string key;
  std::size_t key_end = no_position;  // byte offset just past the key
  Node value;
};

// A reading failure: the message, and the byte offset in the text where reading stopped.
struct Error {
  std::string message;
  std::size_t at = no_position;
};

template <class T>
using Outcome = std::expected<T, Error>;
template <class T>
using ReadFn = std::function<Outcome<T>(const Node&)>;

// Parses one whole JSON text: one value with only white space after it. A byte-order mark is
// refused, and so is nesting deeper than 128 levels.
Outcome<Node> parse(std::string_view text);
// Whether no array or object in a JSON text lies deeper than the 128 levels the reader takes: a
// look at the brackets outside strings that builds nothing, so a text nested a million deep costs
// one pass and no memory. Says nothing else about the text.
bool within_depth_limit(std::string_view text);
// The tree of an already parsed value (no positions; its keys are already unique).
Node from_value(const Json& value);
// Back to a plain value; of repeated keys the later one wins.
Json to_value(const Node& node);
// The message with " at line L column C" when the error has a position in `text`.
std::string describe(const Error& error, std::string_view text);

// Error texts, for readers written by hand.
Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);
Error custom_error(const Node& node, std::string message);

// How a value of type T is read. Defined for text, booleans, the integer types below, f64,
// Json (any value, held whole), std::vector, std::optional (null is empty), std::map with text
// keys (a repeated key: the later value wins) and every type with a `Record` table.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static Outcome<std::string> read(const Node& node);
};
template <>
struct Reader<bool> {
  static Outcome<bool> read(const Node& node);
};
template <>
struct Reader<std::uint32_t> {
  static Outcome<std::uint32_t> read(const Node& node);
};
template <>
struct Reader<std::uint64_t> {
  static Outcome<std::uint64_t> read(const Node& node);
};
template <>
struct Reader<std::int64_t> {
  static Outcome<std::int64_t> read(const Node& node);
};
template <>
struct Reader<double> {
  static Outcome<double> read(const Node& node);
};
template <>
struct Reader<Json> {
  static Outcome<Json> read(const Node& node);
};

// A field of record T: its key, whether it must be present, and how its value is stored.
template <class T>
struct Field {
  std::string key;
  bool required = false;
  std::function<std::optional<Error>(const Node&, T&)> assign;
};

// The field table of record T. `name` appears in type errors as "struct <name>".
template <class T>
class Table {
 public:
  Table(std::string name, std::vector<Field<T>> fields) : name_(std::move(name)), fields_(std::move(fields)) {}

  const std::string& name() const { return name_; }

  // Reads an object into a copy of `initial`; fields that are absent keep its values.
  Outcome<T> read(const Node& node, T initial = T{}) const {
    if (node.kind != Node::Kind::Object) return std::unexpected(invalid_type(node, "struct " + name_));
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& member : node.members) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != member.key) continue;
        if (seen[i]) return std::unexpected(Error{"duplicate field `" + member.key + "`", member.key_end});
        seen[i] = true;
        if (auto failed = fields_[i].assign(member.value, initial)) return std::unexpected(std::move(*failed));
        break;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i])
        return std::unexpected(Error{"missing field `" + fields_[i].key + "`", node.end});
    }
    return initial;
  }

  ReadFn<T> reader() const {
    return [this](const Node& node) { return read(node); };
  }

  // Also takes the record as an array of exactly one value per field, in table order.
  Outcome<T> read_object_or_array(const Node& node) const {
    if (node.kind != Node::Kind::Array) return read(node);
    if (node.items.size() != fields_.size())
      return std::unexpected(invalid_value(node, "an array of " + std::to_string(fields_.size()) + " elements"));
    T record{};
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (auto failed = fields_[i].assign(node.items[i], record)) return std::unexpected(std::move(*failed));
    return record;
  }

 private:
  std::string name_;
  std::vector<Field<T>> fields_;
};

// Specialise with `static const Table<T>& table();` to make T readable (also nested in others).
template <class T>
struct Record;

template <class T>
concept HasRecord = requires {
  { Record<T>::table() } -> std::convertible_to<const Table<T>&>;
};

template <class T>
requires HasRecord<T>
struct Reader<T> {
  static Outcome<T> read(const Node& node) { return Record<T>::table().read(node); }
};

template <class T>
struct Reader<std::vector<T>> {
  static Outcome<std::vector<T>> read(const Node& node) {
    if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const Node& item : node.items) {
      auto value = Reader<T>::read(item);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return out;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Outcome<std::optional<T>> read(const Node& node) {
    if (node.kind == Node::Kind::Null) return std::optional<T>{};
    auto value = Reader<T>::read(node);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>{std::move(*value)};
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static Outcome<std::map<std::string, T>> read(const Node& node) {
    if (node.kind != Node::Kind::Object) return std::unexpected(invalid_type(node, "a map"));
    std::map<std::string, T> out;
    for (const auto& member : node.members) {
      auto value = Reader<T>::read(member.value);
      if (!value) return std::unexpected(std::move(value.error()));
      out.insert_or_assign(member.key, std::move(*value));
    }
    return out;
  }
};

// A record read from an object, or from an array of its field values in table order.
template <class T>
requires HasRecord<T>
ReadFn<T> object_or_array() {
  return [](const Node& node) { return Record<T>::table().read_object_or_array(node); };
}

// The default reader of a type, as a value.
template <class T>
ReadFn<T> reader_of() {
  return [](const Node& node) { return Reader<T>::read(node); };
}

// Readers built from other readers, for fields whose element type has no Reader of its own.
template <class T>
ReadFn<std::vector<T>> list_of(ReadFn<T> item) {
  return [item = std::move(item)](const Node& node) -> Outcome<std::vector<T>> {
    if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const Node& element : node.items) {
      auto value = item(element);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return out;
  };
}

template <class T>
ReadFn<std::optional<T>> nullable(ReadFn<T> inner) {
  return [inner = std::move(inner)](const Node& node) -> Outcome<std::optional<T>> {
    if (node.kind == Node::Kind::Null) return std::optional<T>{};
    auto value = inner(node);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>{std::move(*value)};
  };
}

// A value that is one of several shapes without a tag: the alternatives are tried in order and
// the first that reads wins. When none does, the specific reasons are dropped for one message.
template <class T>
ReadFn<T> untagged(std::string name, std::vector<ReadFn<T>> alternatives) {
  return [name = std::move(name), alternatives = std::move(alternatives)](const Node& node) -> Outcome<T> {
    for (const auto& alternative : alternatives) {
      if (auto value = alternative(node)) return value;
    }
    return std::unexpected(custom_error(node, "data did not match any variant of untagged enum " + name));
  };
}

namespace detail {
template <class T, class M>
Field<T> field(std::string key, bool required, M T::*member, ReadFn<M> read) {
  return Field<T>{std::move(key), required,
                  [member, read = std::move(read)](const Node& node, T& record) -> std::optional<Error> {
                    auto value = read(node);
                    if (!value) return std::move(value.error());
                    record.*member = std::move(*value);
                    return std::nullopt;
                  }};
}
}  // namespace detail

// A field that must be present.
template <class T, class M>
Field<T> required(std::string key, M T::*member, std::type_identity_t<ReadFn<M>> read = reader_of<M>()) {
  return detail::field<T, M>(std::move(key), true, member, std::move(read));
}

// A field that may be absent; it then keeps the record's initial value (empty for a
// std::optional or a list). A std::optional field also reads null as empty.
template <class T, class M>
Field<T> optional(std::string key, M T::*member, std::type_identity_t<ReadFn<M>> read = reader_of<M>()) {
  return detail::field<T, M>(std::move(key), false, member, std::move(read));
}

// Reads a whole JSON text with `read`; the error is the message with its position.
template <class T>
std::expected<T, std::string> read_text(std::string_view text, const ReadFn<T>& read) {
  auto node = parse(text);
  if (!node) return std::unexpected(describe(node.error(), text));
  auto value = read(*node);
  if (!value) return std::unexpected(describe(value.error(), text));
  return std::move(*value);
}

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  return read_text<T>(text, reader_of<T>());
}

// Reads an already parsed value; its errors carry no position.
template <class T>
std::expected<T, std::string> read_value(const Json& json, const ReadFn<T>& read) {
  auto value = read(from_value(json));
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

template <class T>
std::expected<T, std::string> read_value(const Json& json) {
  return read_value<T>(json, reader_of<T>());
}

}  // namespace kav::core::strict
