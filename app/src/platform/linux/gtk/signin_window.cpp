#include "platform/linux/gtk/signin_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace kav::platform::gtk {
namespace {

struct OpenWindow {
  std::string label;
  GtkWidget* window = nullptr;
  std::function<bool(std::string_view)> allow_navigation;
  std::function<void()> destroyed;
};

// Main thread only.
std::map<std::string, std::unique_ptr<OpenWindow>> open_windows;
std::string test_proxy;

bool allowed(OpenWindow* w, const char* uri) { return uri && w->allow_navigation(uri); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<OpenWindow*>(data);
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    allow = allowed(w, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The address that finally answered, after any redirect the server made.
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    allow = allowed(w, webkit_uri_response_get_uri(response));
  }
  // New windows (window.open, target=_blank) are never made.
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A redirect the policy check did not see still passes the filter before anything loads.
  if (event == WEBKIT_LOAD_REDIRECTED && !allowed(static_cast<OpenWindow*>(data), webkit_web_view_get_uri(view)))
    webkit_web_view_stop_loading(view);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<OpenWindow*>(data);
  auto it = open_windows.find(w->label);
  if (it == open_windows.end() || it->second.get() != w) return;
  std::unique_ptr<OpenWindow> gone = std::move(it->second);
  open_windows.erase(it);
  gone->destroyed();
}

WebKitWebContext* make_context() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (!test_proxy.empty()) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(test_proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  return context;
}

std::expected<void, std::string> open_on_main(SigninWindowSpec spec) {
  if (open_windows.contains(spec.label))
    return std::unexpected("a window with the label " + spec.label + " is already open");
  auto w = std::make_unique<OpenWindow>();
  w->label = spec.label;
  w->allow_navigation = std::move(spec.allow_navigation);
  w->destroyed = std::move(spec.destroyed);

  WebKitWebContext* context = make_context();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
  OpenWindow* raw = w.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
  gtk_container_add(GTK_CONTAINER(w->window), view);
  open_windows.emplace(spec.label, std::move(w));

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());
  gtk_widget_show_all(raw->window);
  return {};
}

class GtkSigninWindows final : public SigninWindows {
 public:
  std::expected<void, std::string> open(SigninWindowSpec spec) override {
    struct Job {
      SigninWindowSpec spec;
      std::promise<std::expected<void, std::string>> done;
    };
    auto* job = new Job{std::move(spec), {}};
    auto done = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> j(static_cast<Job*>(data));
          j->done.set_value(open_on_main(std::move(j->spec)));
          return G_SOURCE_REMOVE;
        },
        job);
    return done.get();
  }

  void close(const std::string& label) override {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::string> l(static_cast<std::string*>(data));
          if (auto it = open_windows.find(*l); it != open_windows.end()) gtk_widget_destroy(it->second->window);
          return G_SOURCE_REMOVE;
        },
        new std::string(label));
  }
};

}  // namespace

void start_signin_windows() {
  static GtkSigninWindows windows;
  static ScopedSigninWindows installed(windows);
}

void close_all_signin_windows() {
  std::vector<GtkWidget*> windows;
  for (const auto& [label, w] : open_windows) windows.push_back(w->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

void set_signin_network_for_tests(std::string proxy_url) { test_proxy = std::move(proxy_url); }

}  // namespace kav::platform::gtk
