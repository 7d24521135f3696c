// Leaks on purpose inside a GLib callback, as the window code's callbacks run: the leak
// suppressions must let LeakSanitizer report it (ctest expects the report; see tests/CMakeLists.txt).
// The loop runs in a thread of its own that has ended before the check: LeakSanitizer takes any
// word on a live stack or in a live register for a pointer, and a copy of the lost pointer left
// there (which ones depends on the processor's library routines) hid the leak on one machine.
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

gpointer run_loop(gpointer) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, on_idle, loop, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return nullptr;
}

}  // namespace

int main() {
  g_thread_join(g_thread_new("leaks", run_loop, nullptr));
  return 0;
}
