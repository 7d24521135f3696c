// The opener on Linux: GIO's default handlers, and the FileManager1 D-Bus interface for showing
// a file selected.
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

#include "platform/sys.h"

namespace kav::platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::expected<void, std::string> failed(GError* error) {
  std::unique_ptr<GError, GErrorFree> owned(error);
  return std::unexpected(std::string(error ? error->message : "unknown error"));
}

std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return failed(error);
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    return launch_default(file_uri(folder));
  }

  std::expected<void, std::string> open_text_file(const std::filesystem::path& file) override {
    // Reports and logs always go to the text program, whatever their content looks like.
    GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!app) return launch_default(file_uri(file));
    GFile* target = g_file_new_for_path(file.c_str());
    GList files{target, nullptr, nullptr};
    GError* error = nullptr;
    gboolean ok = g_app_info_launch(app, &files, nullptr, &error);
    g_object_unref(target);
    g_object_unref(app);
    if (ok) return {};
    return failed(error);
  }

  std::expected<void, std::string> open_url(const std::string& url) override { return launch_default(url); }

  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      const std::string uri = file_uri(file);
      const char* uris[] = {uri.c_str(), nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    }
    if (error) g_error_free(error);
    // No file manager on the bus: its folder is the next best thing.
    return open_folder(file.parent_path());
  }
};

}  // namespace

Opener& sys::opener() {
  static GioOpener system;
  return system;
}

}  // namespace kav::platform
