// The mouse on the X display in DISPLAY, for the real-window tests: Xvfb has no player to move it,
// so the test moves and clicks it through the XTEST extension, as a hand on the mouse would, and
// asks which tooltip windows the toolkit has on the screen.
//
//   kavelnor-ui-xpointer move X Y      the pointer to (X, Y) of the screen
//   kavelnor-ui-xpointer click         a click of the first button where the pointer is
//   kavelnor-ui-xpointer tooltips      one line "x y width height" per tooltip window shown
//
// Ends with 0, or 1 when the display or the extension is missing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Windows come and go while the tree is walked; a request about one that is gone fails, which
// is no reason to end (Xlib's own handler would end the program).
int ignore_error(Display*, XErrorEvent*) { return 0; }

bool is_tooltip(Display* display, Window window) {
  Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, kind, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == tooltip;
    XFree(data);
  }
  return found;
}

// The toolkit's tooltips are top-level windows of their own: children of the root.
void print_tooltips(Display* display) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && is_tooltip(display, children[i]))
      std::printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
  }
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (!((what == "move" && argc == 4) || ((what == "click" || what == "tooltips") && argc == 2))) {
    std::fprintf(stderr, "usage: kavelnor-ui-xpointer move X Y | click | tooltips\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "kavelnor-ui-xpointer: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  int event = 0, error = 0, major = 0, minor = 0;
  if (what != "tooltips" && !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "kavelnor-ui-xpointer: the display has no XTEST\n");
    XCloseDisplay(display);
    return 1;
  }
  if (what == "move") {
    XTestFakeMotionEvent(display, DefaultScreen(display), std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
  } else if (what == "click") {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, 30);
  } else {
    print_tooltips(display);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
