#include "platform/bridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/native_path.h"

namespace kav::platform {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A coordinate the page sent, clamped to what a window can have.
int coordinate(const Json& value) {
  if (!value.is_number()) return 0;
  const double v = value.get<double>();
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6));
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<PageMessage> read_page_message(std::string_view json) {
  Json message = Json::parse(json, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  if (auto kind = message.find("kind"); kind != message.end()) {
    if (!kind->is_string()) return std::nullopt;
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "ready") return PageSignal::Ready;
    if (k == "delivered") return PageSignal::Delivered;
    if (k == "drop") return PageDrop{coordinate(message.value("x", Json())), coordinate(message.value("y", Json()))};
    return std::nullopt;
  }
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number() || cmd == message.end() || !cmd->is_string()) return std::nullopt;
  PageCall call;
  call.id = id->get<double>();
  call.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  call.args = args != message.end() ? std::move(*args) : Json::object();
  return call;
}

std::string reply_message(double id, const CallResult& result) {
  OrderedJson m = OrderedJson::object();
  m["kind"] = "reply";
  m["id"] = id;
  m["ok"] = result.has_value();
  if (result)
    m["value"] = *result;
  else
    m["error"] = result.error();
  // Invalid UTF-8 in a reply (a path, a log line) is replaced, never thrown on.
  return m.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

bool is_window_command(std::string_view cmd) { return cmd.starts_with(window_command_prefix); }

std::expected<WindowCommand, std::string> read_window_command(std::string_view cmd) {
  const std::string_view action = cmd.substr(std::min(cmd.size(), window_command_prefix.size()));
  if (!is_window_command(cmd)) return std::unexpected("not a window command: " + std::string(cmd));
  static constexpr std::pair<std::string_view, WindowCommand> commands[] = {
      {"minimize", WindowCommand::Minimize},           {"toggleMaximize", WindowCommand::ToggleMaximize},
      {"close", WindowCommand::Close},                 {"startDragging", WindowCommand::StartDragging},
      {"isMinimized", WindowCommand::IsMinimized},
  };
  for (const auto& [name, command] : commands)
    if (action == name) return command;
  return std::unexpected("window command " + std::string(action) + " not allowed");
}

bool may_call_native(std::string_view uri) { return uri.starts_with("app://localhost/"); }

bool is_start_page(std::string_view start_url, std::string_view uri) {
  return !start_url.empty() && uri.substr(0, uri.find('#')) == start_url;
}

std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height, double border, bool maximized) {
  if (maximized || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  if (top && left) return ResizeEdge::NorthWest;
  if (top && right) return ResizeEdge::NorthEast;
  if (bottom && left) return ResizeEdge::SouthWest;
  if (bottom && right) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  if (right) return ResizeEdge::East;
  return std::nullopt;
}

OrderedJson drag_drop_payload(std::string_view type, const std::vector<std::filesystem::path>& paths, int x, int y) {
  OrderedJson list = OrderedJson::array();
  OrderedJson keys = OrderedJson::array();
  if (type != "leave") {
    for (const auto& p : paths) {
      list.push_back(path_text(p));
      keys.push_back(path_key(p));
    }
  }
  return OrderedJson{{"type", type}, {"paths", std::move(list)}, {"keys", std::move(keys)}, {"position", {{"x", x}, {"y", y}}}};
}

std::string response_header_lines(const WebResponse& response) {
  std::string lines;
  bool has_type = false;
  for (const auto& [name, value] : response.headers) {
    if (name.empty() || holds_line_break(name) || name.find(':') != std::string::npos || holds_line_break(value))
      continue;
    if (name.size() == 12 && std::equal(name.begin(), name.end(), "content-type", [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
        }))
      has_type = true;
    lines += name + ": " + value + "\r\n";
  }
  if (!has_type && !response.mime.empty() && !holds_line_break(response.mime))
    lines += "Content-Type: " + response.mime + "\r\n";
  return lines;
}

}  // namespace kav::platform
