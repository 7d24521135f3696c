#include "play/server_status.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"

namespace {

using kav::Json;
using kav::OrderedJson;
using kav::play::status_reply;

// The motd of a status whose description is `description`.
OrderedJson motd_of(const Json& description) { return status_reply({{"description", description}}, 0)["motd"]; }

OrderedJson segment(const std::string& text, const char* color, bool bold = false, bool italic = false) {
  return {{"text", text}, {"color", color ? OrderedJson(color) : OrderedJson(nullptr)}, {"bold", bold}, {"italic", italic}};
}

TEST(ServerStatus, LegacyCodesStartNewRuns) {
  struct Case {
    Json description;
    OrderedJson motd;
  } cases[] = {
      {"\u00A7aHello \u00A7lWorld", {segment("Hello ", "#55FF55"), segment("World", "#55FF55", true)}},
      {"\u00A7aHello \u00A7aWorld", {segment("Hello World", "#55FF55")}},
      {"\u00A7l\u00A7oBoth\u00A7rplain\u00A7", {segment("Both", nullptr, true, true), segment("plain", nullptr)}},
      {"\u00A7LUp\u00A7Cred", {segment("Up", nullptr, true), segment("red", "#FF5555")}},  // codes in upper case
      {"\u00A7lbold\u00A76gold", {segment("bold", nullptr, true), segment("gold", "#FFAA00")}},  // colours clear bold
      {"a\u00A7kb\u00A7nc\u00A7\u00A7d\u00A7zf", {segment("abcdf", nullptr)}},               // other codes vanish
      {"", OrderedJson::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(motd_of(c.description), c.motd) << c.description.dump();
}

TEST(ServerStatus, ComponentsPassTheirStyleToChildrenOnly) {
  Json description = {{"text", "A"}, {"color", "gold"}, {"extra", {{{"text", "B"}, {"bold", true}}, "C"}}};
  EXPECT_EQ(motd_of(description),
            (OrderedJson{segment("A", "#FFAA00"), segment("B", "#FFAA00", true), segment("C", "#FFAA00")}));

  struct Case {
    Json color;
    const char* expected;
  } colours[] = {{"#a1b2c3", "#a1b2c3"}, {"#A1B2C3", "#A1B2C3"}, {"#a1b2c", nullptr}, {"Gold", nullptr},
                 {"", nullptr},          {"light_purple", "#FF55FF"}, {7, "#FF5555"}};
  for (const auto& c : colours) {
    Json inner = {{"text", "x"}, {"color", c.color}};
    EXPECT_EQ(motd_of({{"color", "red"}, {"extra", {inner}}}), OrderedJson{segment("x", c.expected)}) << c.color;
  }
  // Legacy codes inside a component do not reach its siblings.
  EXPECT_EQ(motd_of(Json::array({"\u00A7lX", "Y", nullptr, 5, true})),
            (OrderedJson{segment("X", nullptr, true), segment("Y", nullptr)}));
}

TEST(ServerStatus, CountsSampleAndVersion) {
  Json sample = Json::array();
  for (int i = 0; i < 15; ++i) sample.push_back({{"name", "p" + std::to_string(i)}});
  sample.insert(sample.begin(), {{{"id", "x"}}, {{"name", 5}}, {{"name", "\u00A7a \u00A7l "}}, "bare"});
  sample.push_back({{"name", " \u00A7cLate "}});
  Json status = {{"players", {{"online", -3}, {"max", 2.0}, {"sample", sample}}},
                 {"version", {{"name", "\u00A7a1.21 \u00A7"}}}};
  OrderedJson reply = status_reply(status, 42);
  EXPECT_EQ(reply["players"], -3);
  EXPECT_EQ(reply["max"], 0);
  ASSERT_EQ(reply["sample"].size(), 12u);
  EXPECT_EQ(reply["sample"][0], "p0");
  EXPECT_EQ(reply["sample"][11], "p11");
  EXPECT_EQ(reply["version"], "1.21 ");
  EXPECT_EQ(reply["ping_ms"], 42);

  EXPECT_EQ(status_reply({{"players", {{"online", 18446744073709551615ull}, {"max", 9223372036854775807ll}}}}, 0)["players"], 0);
  EXPECT_EQ(status_reply({{"players", {{"max", 9223372036854775807ll}}}}, 0)["max"], 9223372036854775807ll);
  EXPECT_EQ(status_reply({{"players", {{"sample", {{{"name", " \u00A7cLate "}}}}}}}, 0)["sample"][0], " Late ");
}

TEST(ServerStatus, TheReplyKeepsItsShapeForAnyJson) {
  for (const Json& status : {Json(nullptr), Json(5), Json::array(), Json{{"players", "x"}, {"version", 3}}}) {
    OrderedJson reply = status_reply(status, 7);
    EXPECT_EQ(kav::to_text(reply),
              R"({"motd":[],"players":0,"max":0,"sample":[],"version":"","ping_ms":7,"favicon":null})");
  }
}

TEST(ServerStatus, ADeeplyNestedDescriptionIsReadWithoutExhaustingTheStack) {
  // A status may be up to 2,000,000 bytes: as nested components that is a million levels.
  for (const char* open : {"[", "{\"extra\":"}) {
    const int depth = 1'000'000 / static_cast<int>(std::string(open).size());
    std::string text = "{\"description\":";
    for (int i = 0; i < depth; ++i) text += open;
    text += "\"deep\"";
    for (int i = 0; i < depth; ++i) text += open[0] == '[' ? "]" : "}";
    text += ",\"version\":{\"name\":\"1.21\"}}";
    const Json status = Json::parse(text, nullptr, false);
    ASSERT_FALSE(status.is_discarded());
    OrderedJson reply = status_reply(status, 1);
    EXPECT_EQ(reply["motd"], OrderedJson::array()) << open;  // text beyond the nesting limit is left out
    EXPECT_EQ(reply["version"], "1.21");
  }
  // Nesting as deep as real servers use keeps its text.
  Json description = "inner";
  for (int i = 0; i < 20; ++i) description = {{"extra", Json::array({description})}};
  EXPECT_EQ(motd_of(description), OrderedJson{segment("inner", nullptr)});
}

TEST(ServerStatus, OnlyAPngPictureIsShownAsTheIcon) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a picture";
  const std::string icon = "data:image/png;base64," + kav::core::base64_encode(png);
  struct Case {
    Json favicon;
    OrderedJson expected;
  } cases[] = {
      {icon, icon},
      {icon.substr(0, 30) + "\r\n" + icon.substr(30), icon},
      {"data:image/jpeg;base64," + kav::core::base64_encode(png), nullptr},
      {"DATA:image/png;base64," + kav::core::base64_encode(png), nullptr},
      {"data:image/png;base64," + kav::core::base64_encode("GIF89a....."), nullptr},
      {"data:image/png;base64,\"><img src=x onerror=alert(1)>", nullptr},
      {"data:image/png;base64,", nullptr},
      {5, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(status_reply({{"favicon", c.favicon}}, 0)["favicon"], c.expected) << c.favicon;
}

}  // namespace
