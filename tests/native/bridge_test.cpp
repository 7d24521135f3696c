#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/native_path.h"

namespace {

using kav::platform::PageCall;
using kav::platform::PageDrop;
using kav::platform::PageMessage;
using kav::platform::PageSignal;
using kav::platform::ResizeEdge;
using kav::platform::WindowCommand;
using Json = nlohmann::json;

TEST(Bridge, ReadsACallWithItsArguments) {
  auto m = kav::platform::read_page_message(R"({"id":7,"cmd":"install","args":{"mc":"1.21.11","verify":true}})");
  ASSERT_TRUE(m);
  auto* call = std::get_if<PageCall>(&*m);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->cmd, "install");
  EXPECT_EQ(call->args, Json::parse(R"({"mc":"1.21.11","verify":true})"));
}

TEST(Bridge, ACallWithoutArgumentsGetsAnEmptyObjectAndOtherArgumentsPassAsTheyAre) {
  auto bare = kav::platform::read_page_message(R"({"id":1,"cmd":"get_state"})");
  ASSERT_TRUE(bare && std::holds_alternative<PageCall>(*bare));
  EXPECT_EQ(std::get<PageCall>(*bare).args, Json::object());
  // The dispatcher judges the arguments; the framing only carries them.
  auto odd = kav::platform::read_page_message(R"({"id":2,"cmd":"get_state","args":[1]})");
  ASSERT_TRUE(odd && std::holds_alternative<PageCall>(*odd));
  EXPECT_EQ(std::get<PageCall>(*odd).args, Json::parse("[1]"));
}

TEST(Bridge, ReadsTheSignalsAndTheDropOfThePage) {
  auto ready = kav::platform::read_page_message(R"({"kind":"ready"})");
  ASSERT_TRUE(ready && std::holds_alternative<PageSignal>(*ready));
  EXPECT_EQ(std::get<PageSignal>(*ready), PageSignal::Ready);
  auto delivered = kav::platform::read_page_message(R"({"kind":"delivered"})");
  ASSERT_TRUE(delivered && std::holds_alternative<PageSignal>(*delivered));
  EXPECT_EQ(std::get<PageSignal>(*delivered), PageSignal::Delivered);

  struct Case {
    const char* text;
    int x, y;
  };
  const Case drops[] = {
      {R"({"kind":"drop","x":120,"y":48})", 120, 48},
      {R"({"kind":"drop","x":10.6,"y":-3})", 10, -3},
      {R"({"kind":"drop"})", 0, 0},
      {R"({"kind":"drop","x":"5","y":null})", 0, 0},
      {R"({"kind":"drop","x":1e300,"y":-1e300})", 1000000, -1000000},
  };
  for (const auto& c : drops) {
    auto m = kav::platform::read_page_message(c.text);
    ASSERT_TRUE(m && std::holds_alternative<PageDrop>(*m)) << c.text;
    EXPECT_EQ(std::get<PageDrop>(*m).x, c.x) << c.text;
    EXPECT_EQ(std::get<PageDrop>(*m).y, c.y) << c.text;
  }
}

TEST(Bridge, RefusesWhatIsNoMessageOfThePage) {
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      R"({"id":"1","cmd":"get_state"})",
      R"({"id":1,"cmd":5})",
      R"({"cmd":"get_state"})",
      R"({"id":1})",
      R"({"kind":"reply","id":1,"cmd":"get_state"})",
      R"({"kind":7})",
      R"({"kind":"event","event":"game-log"})",
  };
  for (const char* text : cases) EXPECT_FALSE(kav::platform::read_page_message(text)) << text;
}

TEST(Bridge, RepliesCarryTheValueOrTheMessageAndSurviveInvalidText) {
  EXPECT_EQ(kav::platform::reply_message(3, nlohmann::ordered_json{{"b", 1}, {"a", 2}}),
            R"({"kind":"reply","id":3.0,"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(kav::platform::reply_message(4, std::unexpected(std::string("Ungültige Version"))),
            R"({"kind":"reply","id":4.0,"ok":false,"error":"Ungültige Version"})");
  const std::string broken = kav::platform::reply_message(5, nlohmann::ordered_json("C:\\caf\xe9"));
  EXPECT_EQ(Json::parse(broken)["value"], "C:\\caf\xef\xbf\xbd");
}

TEST(Bridge, KnowsTheTitleBarsWindowCommandsAndRefusesTheRest) {
  struct Case {
    const char* cmd;
    std::optional<WindowCommand> command;
  };
  const Case cases[] = {
      {"native://window/minimize", WindowCommand::Minimize},
      {"native://window/toggleMaximize", WindowCommand::ToggleMaximize},
      {"native://window/close", WindowCommand::Close},
      {"native://window/startDragging", WindowCommand::StartDragging},
      {"native://window/isMinimized", WindowCommand::IsMinimized},
      {"native://window/setSize", std::nullopt},
      {"native://window/", std::nullopt},
      {"native://window/Minimize", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(kav::platform::is_window_command(c.cmd)) << c.cmd;
    auto command = kav::platform::read_window_command(c.cmd);
    ASSERT_EQ(command.has_value(), c.command.has_value()) << c.cmd;
    if (command) {
      EXPECT_EQ(*command, *c.command) << c.cmd;
    }
  }
  EXPECT_EQ(kav::platform::read_window_command("native://window/setSize").error(), "window command setSize not allowed");
  EXPECT_FALSE(kav::platform::is_window_command("get_state"));
  EXPECT_FALSE(kav::platform::is_window_command("native://windows/close"));
  EXPECT_FALSE(kav::platform::read_window_command("close"));
}

TEST(Bridge, OnlyTheLaunchersOwnPagesMayCallAndOnlyTheStartPageMayBeShown) {
  struct Call {
    const char* uri;
    bool allowed;
  };
  const Call calls[] = {
      {"app://localhost/index.html", true},       {"app://localhost/", true},
      {"app://localhost", false},                 {"app://localhost.example.com/index.html", false},
      {"https://login.live.com/", false},         {"asset://localhost/index.html", false},
      {"APP://localhost/index.html", false},
  };
  for (const auto& c : calls) EXPECT_EQ(kav::platform::may_call_native(c.uri), c.allowed) << c.uri;

  const std::string start = "app://localhost/index.html";
  const Call pages[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/index.html#mods", true},
      {"app://localhost/index.html?x=1", false},
      {"app://localhost/app.js", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : pages) EXPECT_EQ(kav::platform::is_start_page(start, c.uri), c.allowed) << c.uri;
  EXPECT_FALSE(kav::platform::is_start_page("", ""));
}

TEST(Bridge, TheOuterBorderResizesTheWindowUnlessItIsMaximised) {
  struct Case {
    double x, y;
    std::optional<ResizeEdge> edge;
  };
  // A 1240 × 760 window with a border of 5.
  const Case cases[] = {
      {0, 0, ResizeEdge::NorthWest},    {1239, 0, ResizeEdge::NorthEast},  {0, 759, ResizeEdge::SouthWest},
      {1239, 759, ResizeEdge::SouthEast}, {600, 2, ResizeEdge::North},     {600, 756, ResizeEdge::South},
      {4.9, 300, ResizeEdge::West},     {1235, 300, ResizeEdge::East},     {5, 300, std::nullopt},
      {1234.9, 300, std::nullopt},      {600, 300, std::nullopt},          {-1, 300, std::nullopt},
      {1240, 300, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kav::platform::resize_edge(c.x, c.y, 1240, 760, 5, false), c.edge) << c.x << "," << c.y;
    EXPECT_EQ(kav::platform::resize_edge(c.x, c.y, 1240, 760, 5, true), std::nullopt) << c.x << "," << c.y;
  }
}

TEST(Bridge, ADropCarriesItsPathsAndALeaveNone) {
  const std::vector<std::filesystem::path> paths = {kav::platform::path_from_text("C:\\Users\\Ana\\Downloads\\sodium.jar"),
                                                    kav::platform::path_from_text("/home/ana/pack.zip")};
  EXPECT_EQ(kav::platform::drag_drop_payload("drop", paths, 12, 34).dump(),
            R"({"type":"drop","paths":["C:\\Users\\Ana\\Downloads\\sodium.jar","/home/ana/pack.zip"],)"
            R"("keys":["C:\\Users\\Ana\\Downloads\\sodium.jar","/home/ana/pack.zip"],"position":{"x":12,"y":34}})");
  EXPECT_EQ(kav::platform::drag_drop_payload("leave", paths, 0, 0).dump(),
            R"({"type":"leave","paths":[],"keys":[],"position":{"x":0,"y":0}})");
}

#ifndef _WIN32
// A dropped name in another encoding than UTF-8 shows with U+FFFD, which two such files share; its
// key names the one file exactly.
TEST(Bridge, ADropOfANameThatIsNoUtf8CarriesAKeyToTheExactFile) {
  const std::string bytes = "/home/ana/twin\xFE.jar";
  const std::filesystem::path path(std::filesystem::path::string_type(bytes.begin(), bytes.end()));
  const auto payload = Json::parse(
      kav::platform::drag_drop_payload("drop", {path}, 1, 2).dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(payload["paths"], Json::array({"/home/ana/twin\xEF\xBF\xBD.jar"}));
  const std::string key = payload["keys"][0];
  EXPECT_EQ(key, "?2f686f6d652f616e612f7477696efe2e6a6172");
  EXPECT_EQ(kav::platform::path_of_key(key), path);
}
#endif

TEST(Bridge, HeaderLinesKeepTheResponsesHeadersAndLetNoneSmuggleInAnother) {
  kav::platform::WebResponse served;
  served.mime = "text/html";
  served.headers = {{"Content-Security-Policy", "default-src 'self'"}, {"content-type", "text/html; charset=utf-8"}};
  EXPECT_EQ(kav::platform::response_header_lines(served),
            "Content-Security-Policy: default-src 'self'\r\ncontent-type: text/html; charset=utf-8\r\n");

  kav::platform::WebResponse missing;
  missing.mime = "text/plain";
  missing.headers = {{"Content-Security-Policy", "default-src 'self'"},
                     {"X-Evil", "a\r\nSet-Cookie: b=c"},
                     {"X-Evil\nSet-Cookie", "b"},
                     {"Set-Cookie: b", "c"},
                     {"", "empty"}};
  EXPECT_EQ(kav::platform::response_header_lines(missing),
            "Content-Security-Policy: default-src 'self'\r\nContent-Type: text/plain\r\n");

  kav::platform::WebResponse bare;
  EXPECT_EQ(kav::platform::response_header_lines(bare), "");
}

}  // namespace
