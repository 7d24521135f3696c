// The window framework on GTK 3 + WebKitGTK: one frameless main window whose web view shows the
// embedded UI from app://localhost/, serves screenshots from asset://localhost/ and talks to the
// native side through the `window.native` bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bridge.h"
#include "platform/bridge_script.h"
#include "platform/file_io.h"
#include "platform/linux/fonts.h"
#include "platform/linux/gtk/drag_drop.h"
#include "platform/linux/gtk/signin_window.h"
#include "platform/outbox.h"
#include "platform/window.h"

namespace kav::platform {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Framework {
  WebApp app;
  WebKitWebContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string url;
  bool minimized = false;
  bool maximized = false;
  int last_width = -1, last_height = -1;
  int exit_status = 0;
  bool test_script_ran = false;
  // The page's view is shown once the page has run the reply to this command (see MainWindow).
  std::string shown_after;
  std::atomic<std::uint64_t> shown_after_message{0};  // that reply's number in the outbox
  bool view_shown = false;
  bool view_fallback_armed = false;
  bool pointer_check_pending = false;
};

Framework* framework = nullptr;

gboolean drain_outbox(gpointer);
void on_batch_run(GObject* view, GAsyncResult* result, gpointer);

// Everything that goes to the page (replies and events) passes through this one queue, so it
// arrives in the order in which it was sent, whatever thread sent it, in one script call per
// frame at most and the next only when the page has run the last.
Outbox outbox(
    [](std::chrono::milliseconds delay) {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), drain_outbox, nullptr, nullptr);
    },
    skipped_message);

gboolean drain_outbox(gpointer) {
  std::string batch = outbox.take();
  if (batch.empty()) return G_SOURCE_REMOVE;
  if (!framework || !framework->view) {
    outbox.delivered();
    return G_SOURCE_REMOVE;
  }
  static const std::string body = std::string("window.") + receiver_name + "(batch);";
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
  // The engine does not take the floating arguments: held here and let go after the call, or
  // every batch would stay in memory.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(framework->view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                 nullptr, on_batch_run, nullptr);
  g_variant_unref(arguments);
  return G_SOURCE_REMOVE;
}

void show_view() {
  if (!framework || !framework->view || framework->view_shown) return;
  framework->view_shown = true;
  gtk_widget_show(GTK_WIDGET(framework->view));
  // The window had no focusable child when it was shown.
  gtk_widget_grab_focus(GTK_WIDGET(framework->view));
}

void on_batch_run(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  const std::uint64_t last = outbox.delivered();
  const std::uint64_t awaited = framework ? framework->shown_after_message.load() : 0;
  if (awaited != 0 && last >= awaited) show_view();
}

std::uint64_t send_reply(double id, const CallResult& result) { return outbox.post_reply(reply_message(id, result)); }

// --- the two local schemes -------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, const WebResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  if (!r.mime.empty()) webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  finish(request, framework->app.serve_app(webkit_uri_scheme_request_get_uri(request)));
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  finish(request, framework->app.serve_asset(webkit_uri_scheme_request_get_uri(request)));
}

// --- navigation ------------------------------------------------------------------------------

bool may_show(const char* uri) { return uri && is_start_page(framework->url, uri); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    if (may_show(webkit_uri_request_get_uri(request)))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- window commands -------------------------------------------------------------------------

void start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(framework->window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(framework->window));
  if (!pointer || !gdk_window) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  // The page asks a moment after the press; when the button is already up there is nothing to drag.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(framework->window, 1, x, y, GDK_CURRENT_TIME);
}

CallResult window_command(std::string_view cmd) {
  auto command = read_window_command(cmd);
  if (!command) return std::unexpected(command.error());
  if (!framework->window) return std::unexpected("no window");
  switch (*command) {
    case WindowCommand::Minimize:
      gtk_window_iconify(framework->window);
      break;
    case WindowCommand::ToggleMaximize:
      if (framework->maximized)
        gtk_window_unmaximize(framework->window);
      else
        gtk_window_maximize(framework->window);
      break;
    case WindowCommand::Close:
      gtk_window_close(framework->window);
      break;
    case WindowCommand::StartDragging:
      start_dragging();
      break;
    case WindowCommand::IsMinimized:
      return OrderedJson(framework->minimized);
  }
  return OrderedJson(nullptr);
}

// --- the bridge ------------------------------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // Only the launcher's own page may call.
  const char* page = framework->view ? webkit_web_view_get_uri(framework->view) : nullptr;
  if (!page || !may_call_native(page)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_json(value, 0);
  if (!text) return;
  std::optional<PageMessage> message = read_page_message(text);
  g_free(text);
  auto* call = message ? std::get_if<PageCall>(&*message) : nullptr;
  if (!call) return;
  const double id = call->id;
  if (is_window_command(call->cmd)) {
    send_reply(id, window_command(call->cmd));
    return;
  }
  const bool shows_view = !framework->view_shown && !framework->shown_after.empty() && call->cmd == framework->shown_after;
  CallReply reply = [id, shows_view](CallResult r) {
    const std::uint64_t number = send_reply(id, r);
    if (shows_view && framework) {
      std::uint64_t none = 0;
      framework->shown_after_message.compare_exchange_strong(none, number);
    }
  };
  if (!framework->app.on_call(call->cmd, std::move(call->args), reply))
    reply(std::unexpected(framework->app.not_found(call->cmd)));
}

// --- window events ---------------------------------------------------------------------------

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  framework->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  framework->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  return FALSE;
}

void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer) {
  if (allocation->width == framework->last_width && allocation->height == framework->last_height) return;
  framework->last_width = allocation->width;
  framework->last_height = allocation->height;
  emit_event("native://resize", {{"width", allocation->width}, {"height", allocation->height}});
}

// The window has no decorations, so the web view's outer few pixels resize it.
constexpr int resize_border = 5;

std::optional<GdkWindowEdge> edge_at(double x, double y) {
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(framework->view));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(framework->view));
  auto edge = resize_edge(x, y, w, h, resize_border, framework->maximized);
  if (!edge) return std::nullopt;
  switch (*edge) {
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
  }
  return std::nullopt;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  auto edge = edge_at(event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(framework->window, *edge, 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  return TRUE;
}

// The engine looks at what the pointer rests on only when the pointer moves: a dialog that opens
// under a resting pointer would keep the tooltip of what it covers (a separate toolkit window,
// above the page) in view. The page can only change what lies under the pointer in a new frame,
// so while the engine holds a tooltip text, each drawn frame has it look again, as after a move.
gboolean look_under_pointer(gpointer) {
  framework->pointer_check_pending = false;
  GtkWidget* view = framework->view ? GTK_WIDGET(framework->view) : nullptr;
  GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
  if (!window || !gtk_widget_get_has_tooltip(view)) return G_SOURCE_REMOVE;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  if (x < 0 || y < 0 || x >= gtk_widget_get_allocated_width(view) || y >= gtk_widget_get_allocated_height(view))
    return G_SOURCE_REMOVE;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  GdkEvent* move = gdk_event_new(GDK_MOTION_NOTIFY);
  move->motion.window = GDK_WINDOW(g_object_ref(window));
  move->motion.send_event = TRUE;
  move->motion.time = GDK_CURRENT_TIME;
  move->motion.x = x;
  move->motion.y = y;
  move->motion.x_root = root_x;
  move->motion.y_root = root_y;
  move->motion.state = state;
  gdk_event_set_device(move, pointer);
  gtk_widget_event(view, move);
  gdk_event_free(move);
  return G_SOURCE_REMOVE;
}

gboolean on_view_drawn(GtkWidget* view, cairo_t*, gpointer) {
  if (!framework->pointer_check_pending && gtk_widget_get_has_tooltip(view)) {
    framework->pointer_check_pending = true;
    g_idle_add(look_under_pointer, nullptr);
  }
  return FALSE;
}

void on_main_window_destroy(GtkWidget*, gpointer) {
  // Closing the main window ends the program, and any sign-in with it.
  framework->window = nullptr;
  framework->view = nullptr;
  gtk::close_all_signin_windows();
  gtk_main_quit();
}

// --- test hook -------------------------------------------------------------------------------

// With KAVELNOR_TEST_SCRIPT naming a file, its text runs once as the body of an async function in
// the page after the first load, and the JSON of its result goes to stdout. Off unless set.
void on_test_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::printf("KAVELNOR_TEST_ERROR %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("KAVELNOR_TEST_RESULT %s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!framework->view_shown && !framework->view_fallback_armed) {
    framework->view_fallback_armed = true;
    // A page that never asks for its state (a fault in its start-up, a failed load) still comes
    // into view, with what it has. Counted from the load, which a busy machine may take long to
    // reach; from there the state takes a fraction of a second.
    g_timeout_add_seconds(
        10,
        [](gpointer) -> gboolean {
          show_view();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (framework->test_script_ran) return;
  const char* file = std::getenv("KAVELNOR_TEST_SCRIPT");
  if (!file || !*file) return;
  framework->test_script_ran = true;
  std::string script;
  if (read_whole_file(file, script, 16 * 1024 * 1024)) return;
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_test_script_done, nullptr);
}

// With KAVELNOR_TEST_DATE set to a day (YYYY-MM-DD), the page's clock shows that day at the
// current time of day from its first script on, so a benchmark can start the page in and out of
// the season. Only the page's Date moves; its performance clock does not. Off unless set.
void add_test_date_script(WebKitUserContentManager* content) {
  const char* value = std::getenv("KAVELNOR_TEST_DATE");
  if (!value) return;
  int year = 0, month = 0, day = 0, used = 0;
  if (std::sscanf(value, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || value[used] != '\0' || month < 1 ||
      month > 12 || day < 1 || day > 31)
    return;
  const std::string script = "(() => { const Real = Date; const now = new Real(); const day = new Real(" +
                             std::to_string(year) + ", " + std::to_string(month - 1) + ", " + std::to_string(day) +
                             R"JS(, now.getHours(), now.getMinutes(), now.getSeconds(), now.getMilliseconds());
  const shift = day.getTime() - now.getTime();
  function Shifted(...a) {
    if (!new.target) return new Real(Real.now() + shift).toString();
    return a.length ? new Real(...a) : new Real(Real.now() + shift);
  }
  Shifted.now = () => Real.now() + shift;
  Shifted.parse = Real.parse;
  Shifted.UTC = Real.UTC;
  Shifted.prototype = Real.prototype;
  window.Date = Shifted;
})();)JS";
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
}

// The engine draws 2D canvases through its GPU painter by default. The page's canvases redraw at
// every frame, and on that path the web process ends on the engine's own check of its GPU resource
// cache (an invalid-opcode trap) within a minute or so of a busy page. On the CPU they take
// another path.
// Where the engine paints on the CPU (see paint_on_the_cpu_without_a_gpu) its compositor blends in
// Mesa's software GL, and by default blends the whole window again for any motion; told what
// changed, it blends only that.
void set_engine_features(WebKitSettings* settings) {
  const bool cpu = g_strcmp0(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1") == 0;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "CanvasUsesAcceleratedDrawing") webkit_settings_set_feature_enabled(settings, feature, FALSE);
    if (id == "UseDamagingInformationForCompositing" && cpu) webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// Without a GPU render node the engine's GL is Mesa's software renderer, and its GPU painter then
// paints every layer in software twice over. Painting on the CPU, which the engine offers for such
// machines, holds about a fifth less memory for the page and draws its first frames sooner. Set
// before GTK and the engine start their threads (the web process inherits it); a value set by the
// user stays.
void paint_on_the_cpu_without_a_gpu() {
  bool render_node = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri))
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dri);
  }
  if (!render_node) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

WebKitWebContext* make_context() {
  std::string data = std::string(g_get_user_data_dir()) + "/kavelnor-launcher/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/kavelnor-launcher/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  return context;
}

void paint_background(GtkWidget* window, const unsigned char rgba[4]) {
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(alpha, sizeof alpha, "%.3f", rgba[3] / 255.0);  // a point, whatever the locale
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d, %d, %d, %s); }", rgba[0], rgba[1], rgba[2], alpha);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

std::expected<void, std::string> open_main_window(const MainWindow& wanted) {
  if (!framework) return std::unexpected("the window framework is not running");
  if (framework->window) return std::unexpected("the main window is already open");
  framework->url = wanted.url;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  add_test_date_script(content);
  g_signal_connect(content, "script-message-received::native", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "native");

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", framework->context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  framework->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(framework->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  set_engine_features(settings);

  GdkRGBA background = {wanted.background[0] / 255.0, wanted.background[1] / 255.0, wanted.background[2] / 255.0,
                        wanted.background[3] / 255.0};
  webkit_web_view_set_background_color(framework->view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  framework->window = GTK_WINDOW(window);
  gtk_window_set_title(framework->window, wanted.title.c_str());
  gtk_window_set_decorated(framework->window, FALSE);
  gtk_window_set_default_size(framework->window, wanted.width, wanted.height);
  GdkGeometry hints{};
  hints.min_width = wanted.min_width;
  hints.min_height = wanted.min_height;
  gtk_window_set_geometry_hints(framework->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!wanted.icon_png.empty()) {
    GInputStream* stream = g_memory_input_stream_new_from_data(wanted.icon_png.data(),
                                                               static_cast<gssize>(wanted.icon_png.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      gtk_window_set_icon(framework->window, icon);
      g_object_unref(icon);
    }
    g_object_unref(stream);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_view_drawn), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroy), nullptr);
  gtk::connect_drag_drop(view);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(framework->view, wanted.url.c_str());
  framework->shown_after = wanted.shown_after_reply_to;
  if (framework->shown_after.empty()) {
    framework->view_shown = true;
    gtk_widget_show_all(window);
    return {};
  }
  // Until the page shows, the window shows the page's background colour.
  paint_background(window, wanted.background);
  gtk_widget_show(window);
  return {};
}

void emit_event(const std::string& event, const OrderedJson& payload, Delivery delivery) {
  if (delivery == Delivery::MayDrop)
    outbox.post_droppable(event, event_message(event, payload));
  else
    outbox.post(event_message(event, payload));
}

bool main_window_open() {
  // Written on the main thread only; a stale answer is harmless, the change checks again.
  return framework && __atomic_load_n(&framework->window, __ATOMIC_ACQUIRE) != nullptr;
}

void change_main_window(WindowChange change) {
  auto* boxed = new WindowChange(change);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<WindowChange> c(static_cast<WindowChange*>(data));
        if (!framework || !framework->window) return G_SOURCE_REMOVE;
        switch (*c) {
          case WindowChange::Hide:
            gtk_widget_hide(GTK_WIDGET(framework->window));
            break;
          case WindowChange::Minimize:
            gtk_window_iconify(framework->window);
            break;
          case WindowChange::Restore:
            gtk_window_deiconify(framework->window);
            gtk_widget_show(GTK_WIDGET(framework->window));
            gtk_window_present(framework->window);
            break;
        }
        return G_SOURCE_REMOVE;
      },
      boxed);
}

void show_fatal_message(const std::string&) {}

void exit_app(int status) {
  auto* boxed = new int(status);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<int> s(static_cast<int*>(data));
        if (framework) framework->exit_status = *s;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      boxed);
}

std::expected<int, std::string> run_web_app(WebApp app) {
  paint_on_the_cpu_without_a_gpu();
  linux_fonts::cut_short_missing(app.first_choice_fonts, std::string(g_get_user_runtime_dir()) + "/kavelnor-launcher");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no display (GTK could not start)");
  g_set_prgname("kavelnor-launcher");
  static Framework instance;
  framework = &instance;
  framework->app = std::move(app);
  framework->context = make_context();
  gtk::start_signin_windows();
  // SIGTERM (the session ending, a test finishing) ends the program as closing the window does.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        if (framework->window) gtk_widget_destroy(GTK_WIDGET(framework->window));
        else gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  std::string setup_error;
  auto* error_slot = &setup_error;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto result = framework->app.setup();
        if (!result) {
          *static_cast<std::string*>(data) = result.error();
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      error_slot);
  gtk_main();
  if (!setup_error.empty()) {
    std::fprintf(stderr, "%s\n", setup_error.c_str());
    return 1;
  }
  return framework->exit_status;
}

}  // namespace kav::platform
