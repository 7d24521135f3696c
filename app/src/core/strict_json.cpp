#include "core/strict_json.h"

#include <cstdio>
#include <iterator>
#include <limits>

namespace kav::core::strict {
namespace {

constexpr std::size_t max_depth = 128;

// Walks the text for nlohmann's lexer and leaves behind how far it has read, so that each
// SAX event can note where its value ended.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    *reached_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const char** reached) : text_(text), reached_(reached) {}

  bool null() { return add(Node{}); }
  bool boolean(bool value) {
    Node n;
    n.kind = Node::Kind::Boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(std::int64_t value) {
    Node n;
    n.kind = Node::Kind::Negative;
    n.negative = value;
    return add_number(std::move(n));
  }
  bool number_unsigned(std::uint64_t value) {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_ = value;
    return add_number(std::move(n));
  }
  bool number_float(double value, const std::string&) {
    Node n;
    n.kind = Node::Kind::Float;
    n.floating = value;
    return add_number(std::move(n));
  }
  bool string(std::string& value) {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(std::string& key) {
    Node& object = *stack_.back();
    object.members.push_back(Node::Member{std::move(key), offset(), Node{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
    // <what>"; the position is added back in our own form.
    std::string what = ex.what();
    auto colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // The quoted "last read" token may hold anything of the input; the position says enough.
    auto quoted = what.find("; last read: '");
    if (quoted != std::string::npos) {
      auto expected = what.rfind("'; expected ");
      what.erase(quoted,
                 expected != std::string::npos && expected >= quoted ? expected + 1 - quoted : std::string::npos);
    }
    error_ = Error{what, position > 0 ? position : 0};
    return false;
  }

  Outcome<Node> result() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*reached_ - text_.data()); }

  bool fail(std::string message) {
    error_ = Error{std::move(message), offset()};
    return false;
  }

  // A number is only known to have ended once the lexer has read the byte after it.
  bool add_number(Node n) {
    std::size_t at = offset();
    if (at > 0 && at <= text_.size() && !is_number_char(text_[at - 1])) --at;
    n.end = at;
    place(std::move(n));
    return true;
  }

  bool add(Node n) {
    n.end = offset();
    place(std::move(n));
    return true;
  }

  Node* place(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(n));
      return &parent.items.back();
    }
    parent.members.back().value = std::move(n);
    return &parent.members.back().value;
  }

  bool open(Node n) {
    if (stack_.size() >= max_depth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(n)));
    return true;
  }

  bool close() {
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** reached_;
  Node root_;
  std::vector<Node*> stack_;
  std::optional<Error> error_;
};

std::string number_text(double value) { return Json(value).dump(); }

// How a value is named in a type error: "string \"x\"", "integer `5`", "map" and so on.
std::string unexpected(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Negative:
      return "integer `" + std::to_string(node.negative) + "`";
    case Node::Kind::Unsigned:
      return "integer `" + std::to_string(node.unsigned_) + "`";
    case Node::Kind::Float:
      return "floating point `" + number_text(node.floating) + "`";
    case Node::Kind::String:
      return "string " + to_text(Json(node.text));
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

template <class T>
Outcome<T> read_unsigned(const Node& node, std::string_view expected) {
  if (node.kind == Node::Kind::Unsigned) {
    if (node.unsigned_ > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(node, expected));
    return static_cast<T>(node.unsigned_);
  }
  if (node.kind == Node::Kind::Negative) return std::unexpected(invalid_value(node, expected));
  return std::unexpected(invalid_type(node, expected));
}

}  // namespace

const Node* Node::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

bool within_depth_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Outcome<Node> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"expected value", 1});
  const char* reached = text.data();
  TreeBuilder builder(text, &reached);
  TrackedIterator first(text.data(), &reached);
  TrackedIterator last(text.data() + text.size(), &reached);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), static_cast<std::size_t>(reached - text.data())});
  }
  auto result = builder.result();
  if (!ok && result) return std::unexpected(Error{"unreadable JSON", static_cast<std::size_t>(reached - text.data())});
  return result;
}

Node from_value(const Json& value) {
  Node n;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Boolean;
      n.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      if (value.get<std::int64_t>() >= 0) {
        n.kind = Node::Kind::Unsigned;
        n.unsigned_ = value.get<std::uint64_t>();
      } else {
        n.kind = Node::Kind::Negative;
        n.negative = value.get<std::int64_t>();
      }
      break;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::Unsigned;
      n.unsigned_ = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.floating = value.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = value.get<std::string>();
      break;
    case Json::value_t::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(value.size());
      for (const Json& item : value) n.items.push_back(from_value(item));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(value.size());
      for (const auto& [key, item] : value.items())
        n.members.push_back(Node::Member{key, no_position, from_value(item)});
      break;
    case Json::value_t::binary:
      n.kind = Node::Kind::Array;
      for (auto byte : value.get_binary()) {
        Node b;
        b.kind = Node::Kind::Unsigned;
        b.unsigned_ = byte;
        n.items.push_back(std::move(b));
      }
      break;
  }
  return n;
}

Json to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return Json(nullptr);
    case Node::Kind::Boolean:
      return Json(node.boolean);
    case Node::Kind::Negative:
      return Json(node.negative);
    case Node::Kind::Unsigned:
      return Json(node.unsigned_);
    case Node::Kind::Float:
      return Json(node.floating);
    case Node::Kind::String:
      return Json(node.text);
    case Node::Kind::Array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(to_value(item));
      return out;
    }
    case Node::Kind::Object: {
      Json out = Json::object();
      for (const auto& member : node.members) out[member.key] = to_value(member.value);
      return out;
    }
  }
  return Json(nullptr);
}

std::string describe(const Error& error, std::string_view text) {
  if (error.at == no_position) return error.message;
  std::size_t at = std::min(error.at, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return error.message + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
}

Error invalid_type(const Node& node, std::string_view expected) {
  return Error{"invalid type: " + unexpected(node) + ", expected " + std::string(expected), node.end};
}

Error invalid_value(const Node& node, std::string_view expected) {
  return Error{"invalid value: " + unexpected(node) + ", expected " + std::string(expected), node.end};
}

Error custom_error(const Node& node, std::string message) { return Error{std::move(message), node.end}; }

Outcome<std::string> Reader<std::string>::read(const Node& node) {
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

Outcome<bool> Reader<bool>::read(const Node& node) {
  if (node.kind != Node::Kind::Boolean) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

Outcome<std::uint32_t> Reader<std::uint32_t>::read(const Node& node) {
  return read_unsigned<std::uint32_t>(node, "u32");
}

Outcome<std::uint64_t> Reader<std::uint64_t>::read(const Node& node) {
  return read_unsigned<std::uint64_t>(node, "u64");
}

Outcome<std::int64_t> Reader<std::int64_t>::read(const Node& node) {
  if (node.kind == Node::Kind::Negative) return node.negative;
  if (node.kind == Node::Kind::Unsigned) {
    if (node.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(node, "i64"));
    return static_cast<std::int64_t>(node.unsigned_);
  }
  return std::unexpected(invalid_type(node, "i64"));
}

Outcome<double> Reader<double>::read(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Float:
      return node.floating;
    case Node::Kind::Negative:
      return static_cast<double>(node.negative);
    case Node::Kind::Unsigned:
      return static_cast<double>(node.unsigned_);
    default:
      return std::unexpected(invalid_type(node, "f64"));
  }
}

Outcome<Json> Reader<Json>::read(const Node& node) { return to_value(node); }

}  // namespace kav::core::strict
