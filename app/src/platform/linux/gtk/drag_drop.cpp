#include "platform/linux/gtk/drag_drop.h"

#include <filesystem>
#include <vector>

#include "platform/bridge.h"
#include "platform/native_path.h"
#include "platform/window.h"

namespace kav::platform::gtk {
namespace {

struct DropState {
  bool active = false;     // an outside drag of files is over the view
  bool dropping = false;   // the drop happened; waiting for its data
  bool have_paths = false;
  bool entered = false;    // "enter" has been sent
  guint leave_source = 0;
  int x = 0, y = 0;
  std::vector<std::filesystem::path> paths;
};

DropState state;
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // a drag that started in this program
  return gtk_drag_dest_find_target(view, context, nullptr) != GDK_NONE ||
         g_list_find(gdk_drag_context_list_targets(context), uri_list()) != nullptr;
}

void send(const char* type) { emit_event("native://drag-drop", drag_drop_payload(type, state.paths, state.x, state.y)); }

void reset() {
  if (state.leave_source) g_source_remove(state.leave_source);
  state = DropState{};
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!state.active) {
    if (!carries_files(view, context)) return FALSE;  // the page handles its own drags
    reset();
    state.active = true;
    gtk_drag_get_data(view, context, uri_list(), time);
  }
  if (state.leave_source) {
    g_source_remove(state.leave_source);
    state.leave_source = 0;
  }
  state.x = x;
  state.y = y;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (state.entered) send("over");
  return TRUE;
}

gboolean send_leave(gpointer) {
  state.leave_source = 0;
  if (state.entered && !state.dropping) send("leave");
  if (!state.dropping) reset();
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer) {
  if (!state.active) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK sends drag-leave just before drag-drop as well; only a leave without a drop counts.
  if (!state.leave_source) state.leave_source = g_idle_add(send_leave, nullptr);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!state.active) return FALSE;
  if (state.leave_source) {
    g_source_remove(state.leave_source);
    state.leave_source = 0;
  }
  state.dropping = true;
  state.x = x;
  state.y = y;
  gtk_drag_get_data(view, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, int, int, GtkSelectionData* data, guint, guint time, gpointer) {
  if (!state.active) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::filesystem::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        // The name's own bytes, whatever their encoding: the drop's key names the file exactly.
        paths.push_back(path_from_text(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  state.paths = std::move(paths);
  state.have_paths = true;
  if (state.dropping) {
    send("drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset();
    return;
  }
  if (!state.entered) {
    state.entered = true;
    send("enter");
  }
}

}  // namespace

void connect_drag_drop(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace kav::platform::gtk
