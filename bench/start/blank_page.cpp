// The web engine alone: a window with one web view showing a one-line page, started the way the
// launcher starts its own. bench_start runs it beside the launcher so the engine's share of the
// start (library loading, GTK, the web process) is told apart from the launcher's page.
// Speaks the launcher's test hook: the script in KAVELNOR_TEST_SCRIPT runs once the page is
// loaded and its answer is printed as "KAVELNOR_TEST_RESULT <json>". With KAVELNOR_BENCH_PAGE
// naming an HTML file it shows that file instead (bench_idle's probe pages).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::string script;

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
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
  if (event != WEBKIT_LOAD_FINISHED || script.empty()) return;
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_script_done, nullptr);
}

// As the launcher sets its view: 2D canvases on the CPU, and where the engine paints on the CPU
// only what changed is blended, so a probe's motions cost what the launcher's do.
void set_engine_features(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "CanvasUsesAcceleratedDrawing") webkit_settings_set_feature_enabled(settings, feature, FALSE);
    if (id == "UseDamagingInformationForCompositing" && g_strcmp0(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

int main() {
  if (const char* file = std::getenv("KAVELNOR_TEST_SCRIPT")) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    script = text.str();
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (const char* page = std::getenv("KAVELNOR_BENCH_PAGE")) {
    set_engine_features(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    gchar* uri = g_filename_to_uri(page, nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Kavelnor</p>", "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
