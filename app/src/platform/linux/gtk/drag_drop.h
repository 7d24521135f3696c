#pragma once
#include <gtk/gtk.h>

namespace kav::platform::gtk {

// Turns files dragged from other programs onto the web view into "native://drag-drop" events
// ({type: "enter"|"over"|"drop"|"leave", paths, position}); drags inside the page stay the page's.
void connect_drag_drop(GtkWidget* view);

}  // namespace kav::platform::gtk
