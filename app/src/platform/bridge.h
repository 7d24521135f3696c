#pragma once
// What passes between the main window's page and the native side, as both window layers (GTK and
// WebView2) frame and judge it: the page's messages, the replies, the window commands, which pages
// the main window may show and call from, the resize edges of the frameless window, the drag-and-
// drop event and the header lines of a served response.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window.h"

namespace kav::platform {

// One call of window.native.invoke.
struct PageCall {
  double id = 0;
  std::string cmd;
  nlohmann::json args;
};
// Files were dropped at this point of the page; their paths travel beside the message.
struct PageDrop {
  int x = 0, y = 0;
};
enum class PageSignal {
  Ready,      // the bridge of a new document is listening
  Delivered,  // the page has run the last batch
};
using PageMessage = std::variant<PageCall, PageDrop, PageSignal>;

// Reads one message of the page (its JSON text); nothing when it is none of the above.
std::optional<PageMessage> read_page_message(std::string_view json);

// The reply to call `id`, as the page's bridge reads it.
std::string reply_message(double id, const CallResult& result);

// The title bar's window commands travel as calls named "native://window/<action>".
inline constexpr std::string_view window_command_prefix = "native://window/";
enum class WindowCommand { Minimize, ToggleMaximize, Close, StartDragging, IsMinimized };
bool is_window_command(std::string_view cmd);
// The command a call names, or the reply's error for an action the page may not ask for.
std::expected<WindowCommand, std::string> read_window_command(std::string_view cmd);

// Whether a page at `uri` may use the bridge: only the launcher's own pages.
bool may_call_native(std::string_view uri);
// Whether the main window may show `uri`: its start page, whatever fragment follows.
bool is_start_page(std::string_view start_url, std::string_view uri);

// The frameless window's outer `border` pixels resize it: the edge under a point of a
// width × height window, or nothing inside the border or while it is maximised.
enum class ResizeEdge { North, South, East, West, NorthWest, NorthEast, SouthWest, SouthEast };
std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height, double border, bool maximized);

// The payload of "native://drag-drop": `type` is "enter", "over", "drop" or "leave"; a leave
// carries no paths. `paths` shows each path as text, `keys` names each exactly (path_key), also
// one whose text reads like another's.
nlohmann::ordered_json drag_drop_payload(std::string_view type, const std::vector<std::filesystem::path>& paths, int x,
                                         int y);

// The response's headers as "Name: value" lines, each ending in CR LF, with a Content-Type from
// its MIME type when the headers hold none. A header whose name or value holds a line break (or
// whose name is empty) is left out: it could only smuggle in a header of its own.
std::string response_header_lines(const WebResponse& response);

}  // namespace kav::platform
