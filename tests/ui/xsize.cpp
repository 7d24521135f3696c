// Sizes a top-level window on the X display in DISPLAY, found by its title, for the layout scan
// in the real window: Xvfb runs no window manager, so the test sizes the window itself, as a
// player would drag its edge.
//
//   kavelnor-ui-xsize TITLE WIDTH HEIGHT
//
// Waits up to 120 s (a program built with the sanitizers starts slowly on a busy machine) for a
// mapped window of that title, sizes it and ends with 0; 1 when none came.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// Windows come and go while the tree is walked; a request about one that is gone fails, which
// is no reason to end (Xlib's own handler would end the program).
int ignore_error(Display*, XErrorEvent*) { return 0; }

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

std::optional<Window> find(Display* display, Window parent, const std::string& title) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        title_of(display, children[i]) == title)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kavelnor-ui-xsize TITLE WIDTH HEIGHT\n");
    return 2;
  }
  const std::string title = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Display* display = nullptr;
  while (!(display = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!display) {
    std::fprintf(stderr, "kavelnor-ui-xsize: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  std::optional<Window> window;
  while (!(window = find(display, DefaultRootWindow(display), title)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!window) {
    std::fprintf(stderr, "kavelnor-ui-xsize: no window \"%s\"\n", title.c_str());
    XCloseDisplay(display);
    return 1;
  }
  XResizeWindow(display, *window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
