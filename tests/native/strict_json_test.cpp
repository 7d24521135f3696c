/*
 * Tests the strict JSON reader, which maps text onto C++ records through field tables and reports
 * errors with a message, line and column. Record<T> specializations supply a type's default table,
 * so nested Rule and OsCond values read without extra code. The free functions build the tables
 * and untagged readers that need custom parts, and read_doc ties them together. Unknown keys are
 * skipped and required fields must appear. A repeated field is refused while a repeated map key
 * keeps its later value, and numbers must fit the target type exactly.
 */
#include "core/strict_json.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

namespace strict = kav::core::strict;

// Small records shaped like the launcher's documents: a flat record with defaults, nested
// records, lists, a map and an untagged choice.
struct OsCond {
  std::optional<std::string> name;
};
struct Rule {
  std::string action;
  std::optional<OsCond> os;
  std::optional<std::map<std::string, bool>> features;
};
struct Ruled {
  std::vector<Rule> rules;
  std::variant<std::string, std::vector<std::string>> value;
};
using Arg = std::variant<std::string, Ruled>;
// java starts at 0 and stays 0 when its key is absent. size is 64-bit unsigned, so the largest
// such value still fits.
struct Doc {
  std::string id;
  std::optional<std::string> main_class;
  std::vector<Arg> game;
  std::vector<Rule> rules;
  std::optional<std::uint64_t> size;
  std::uint32_t java = 0;
};

}  // namespace

template <>
struct kav::core::strict::Record<OsCond> {
  static const Table<OsCond>& table() {
    // The table's name appears in errors as `struct OsCond`.
    static const Table<OsCond> t{"OsCond", {optional("name", &OsCond::name)}};
    return t;
  }
};
template <>
struct kav::core::strict::Record<Rule> {
  static const Table<Rule>& table() {
    // Only action is required, so a Rule without it is refused even inside a list.
    static const Table<Rule> t{"Rule",
                               {required("action", &Rule::action), optional("os", &Rule::os),
                                optional("features", &Rule::features)}};
    return t;
  }
};

namespace {

strict::ReadFn<std::variant<std::string, std::vector<std::string>>> one_or_many() {
  using V = std::variant<std::string, std::vector<std::string>>;
  // Each alternative reads the node as its own type or passes the error on. A node that fits none
  // gets the untagged "did not match any variant" message.
  return strict::untagged<V>("OneOrMany", {
                                              [](const strict::Node& n) -> strict::Outcome<V> {
                                                auto s = strict::Reader<std::string>::read(n);
                                                if (!s) return std::unexpected(s.error());
                                                return V{*s};
                                              },
                                              [](const strict::Node& n) -> strict::Outcome<V> {
                                                auto l = strict::Reader<std::vector<std::string>>::read(n);
                                                if (!l) return std::unexpected(l.error());
                                                return V{*l};
                                              },
                                          });
}

const strict::Table<Ruled>& ruled_table() {
  static const strict::Table<Ruled> t{
      "Ruled", {strict::required("rules", &Ruled::rules), strict::required("value", &Ruled::value, one_or_many())}};
  return t;
}

strict::ReadFn<Arg> arg_reader() {
  // An argument is a plain string or a Ruled object. An error deep inside Ruled, such as a rule
  // without action, surfaces only as the Arg mismatch, reported at the column where that element
  // ends.
  return strict::untagged<Arg>("Arg", {
                                          [](const strict::Node& n) -> strict::Outcome<Arg> {
                                            auto s = strict::Reader<std::string>::read(n);
                                            if (!s) return std::unexpected(s.error());
                                            return Arg{*s};
                                          },
                                          [](const strict::Node& n) -> strict::Outcome<Arg> {
                                            auto r = ruled_table().read(n);
                                            if (!r) return std::unexpected(r.error());
                                            return Arg{*r};
                                          },
                                      });
}

const strict::Table<Doc>& doc_table() {
  static const strict::Table<Doc> t{"Doc",
                                    {
                                        strict::required("id", &Doc::id),
                                        strict::optional("mainClass", &Doc::main_class),
                                        strict::optional("game", &Doc::game, strict::list_of(arg_reader())),
                                        strict::optional("rules", &Doc::rules),
                                        strict::optional("size", &Doc::size),
                                        strict::optional("java", &Doc::java),
                                    }};
  return t;
}

std::expected<Doc, std::string> read_doc(std::string_view text) { return strict::read_text<Doc>(text, doc_table().reader()); }

TEST(StrictJson, ReadsAWholeDocumentByItsFieldTable) {
  // One document covers a null optional field, an unknown key with nested content, both Arg
  // shapes, a repeated map key and the largest 64-bit unsigned size.
  auto doc = read_doc(R"({
    "id": "1.21.11", "mainClass": null, "unknown": [1, {"deep": null}],
    "game": ["--demo", {"rules": [{"action": "allow", "features": {"a": true, "a": false}}], "value": ["x", "y"]},
             {"rules": [], "value": "z"}],
    "rules": [{"action": "allow", "os": {"name": "windows", "arch": "x86"}}],
    "size": 18446744073709551615
  })");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->id, "1.21.11");
  EXPECT_FALSE(doc->main_class);
  ASSERT_EQ(doc->game.size(), 3u);
  EXPECT_EQ(std::get<std::string>(doc->game[0]), "--demo");
  const auto& many = std::get<Ruled>(doc->game[1]);
  EXPECT_EQ(std::get<std::vector<std::string>>(many.value), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(many.rules[0].features->at("a"), false);  // a repeated map key: the later value
  EXPECT_EQ(std::get<std::string>(std::get<Ruled>(doc->game[2]).value), "z");
  ASSERT_EQ(doc->rules.size(), 1u);
  EXPECT_EQ(doc->rules[0].os->name, "windows");
  EXPECT_EQ(doc->size, 18446744073709551615ULL);
  EXPECT_EQ(doc->java, 0u);
}

TEST(StrictJson, RefusesWhatTheRulesRefuseWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;  // the whole error text
  };
  // Each message names what was found and what was expected, then the line and column of the last
  // character read. For example, the 5 in {"id": 5} is column 8, and a missing field is reported
  // at the closing brace. Numbers with an exponent count as floating point even when whole, -0 is
  // refused for unsigned fields, and empty text reports column 0.
  const std::vector<Case> cases = {
      {R"({"mainClass": "x"})", "missing field `id` at line 1 column 18"},
      {"{\"id\": \"a\",\n \"id\": \"b\"}", "duplicate field `id` at line 2 column 5"},
      {R"({"ID": "a"})", "missing field `id` at line 1 column 11"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"id": "a", "java": null})", "invalid type: null, expected u32 at line 1 column 24"},
      {R"({"id": "a", "java": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"id": "a", "java": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"id": "a", "java": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
      {R"({"id": "a", "java": 1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
      {R"({"id": "a", "size": -0})", "invalid value: integer `0`, expected u64 at line 1 column 22"},
      {R"({"id": "a", "rules": null})", "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"id": "a", "rules": [{"os": {}}]})", "missing field `action` at line 1 column 32"},
      {R"({"id": "a", "rules": [{"action": "allow", "os": "windows"}]})",
       "invalid type: string \"windows\", expected struct OsCond at line 1 column 57"},
      {R"({"id": "a", "rules": [{"action": "allow", "features": {"x": "yes"}}]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 65"},
      {R"({"id": "a", "game": [7]})", "data did not match any variant of untagged enum Arg at line 1 column 22"},
      {R"({"id": "a", "game": [{"rules": [{}], "value": "x"}]})",
       "data did not match any variant of untagged enum Arg at line 1 column 50"},
      {R"({"id": "a", "game": [{"rules": [], "value": 3}]})",
       "data did not match any variant of untagged enum Arg at line 1 column 46"},
      {R"([])", "invalid type: sequence, expected struct Doc at line 1 column 2"},
      {R"({"id": "a"} x)", "syntax error while parsing value - invalid literal; expected end of input at line 1 column 13"},
      {"\xEF\xBB\xBF{\"id\": \"a\"}", "expected value at line 1 column 1"},
      {R"({"id": "a",})", "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 12"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the input text.
    SCOPED_TRACE(c.text);
    auto doc = read_doc(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.message);
  }
}

TEST(StrictJson, TrailingWhiteSpaceIsFineAndNestingHasALimit) {
  EXPECT_TRUE(read_doc("  {\"id\": \"a\"} \n\t "));
  // 200 levels exceed the nesting limit while 100 stay within it; the next test puts the line
  // between 128 and 129.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto node = strict::parse(deep);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().message, "recursion limit exceeded");
  EXPECT_TRUE(strict::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(StrictJson, TheDepthLookCountsBracketsOutsideStringsAndAgreesWithTheReader) {
  auto nested = [](std::size_t depth, std::string inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // Depth counts opening brackets and braces outside strings, so 128 nested arrays is the most
  // allowed, and an object around 127 arrays also makes 128. An escaped quote does not end a
  // string, and closings before any opening never lower the count.
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(128), true},
      {nested(129), false},
      {nested(1'000'000), false},
      {"{\"a\":" + nested(127) + "}", true},
      {"{\"a\":" + nested(128) + "}", false},
      {nested(100, "\"" + std::string(500, '[') + "\""), true},        // brackets inside a string
      {nested(100, "\"\\\"" + std::string(500, '{') + "\""), true},  // after an escaped quote
      {std::string(300, ']') + nested(128), true},                    // stray closings are no credit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strict::within_depth_limit(c.text), c.within) << c.text.substr(0, 40);
    // Where the text is valid JSON, the reader draws the line at the same depth.
    if (c.text.size() < 10'000 && c.text.front() != ']') {
      EXPECT_EQ(strict::parse(c.text).has_value(), c.within) << c.text.substr(0, 40);
    }
  }
}

TEST(StrictJson, ReadsParsedValuesByTheSameTableWithoutPositions) {
  // read_value takes an already parsed Json that kept only the later id, so no duplicate is seen.
  // Its messages carry no position.
  auto ok = strict::read_value<Doc>(kav::Json::parse(R"({"id": "a", "id": "b", "java": 17})"), doc_table().reader());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, "b");  // the value was made from text and kept the later key
  EXPECT_EQ(ok->java, 17u);
  auto bad = strict::read_value<Doc>(kav::Json{{"id", "a"}, {"java", 2.0}}, doc_table().reader());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: floating point `2.0`, expected u32");
}

TEST(StrictJson, AbsentFieldsKeepTheInitialRecord) {
  Doc initial;
  initial.id = "start";
  initial.java = 8;
  auto node = strict::parse(R"({"java": 21, "extra": {"id": 5}})");
  ASSERT_TRUE(node);
  // With every field optional, the table reads into a copy of initial, so keys missing from the
  // text keep the initial values. The nested id inside extra is skipped as part of an unknown key.
  const strict::Table<Doc> lenient{"Doc", {strict::optional("id", &Doc::id), strict::optional("java", &Doc::java)}};
  auto doc = lenient.read(*node, initial);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->id, "start");
  EXPECT_EQ(doc->java, 21u);
}

TEST(StrictJson, KeepsStringsByteForByte) {
  // Escapes, including a surrogate pair, become UTF-8 bytes. Raw invalid UTF-8 and raw control
  // characters inside strings are refused.
  auto doc = read_doc(R"({"id": "\u00e9\ud83d\ude00\n\"x\""})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->id, "\xC3\xA9\xF0\x9F\x98\x80\n\"x\"");
  EXPECT_FALSE(read_doc("{\"id\": \"\xFF\"}"));        // invalid UTF-8
  EXPECT_FALSE(read_doc("{\"id\": \"a\x01\"}"));       // raw control character
}

}  // namespace
