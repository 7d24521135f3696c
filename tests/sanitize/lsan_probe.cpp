// Leaks on purpose inside a GLib callback, as the window code's callbacks run: the leak
// suppressions must let LeakSanitizer report it (ctest expects the report; see tests/CMakeLists.txt).
#include <glib.h>

#include <cstring>

namespace {

char* volatile kept = nullptr;

// noinline: the report names this function.
__attribute__((noinline)) void leak_in_glib_callback() {
  char* lost = new char[4242];
  std::memset(lost, 1, 4242);
  kept = lost;
  kept = nullptr;
}

gboolean on_idle(gpointer loop) {
  leak_in_glib_callback();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(on_idle, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
