#pragma once
// The sign-in windows on GTK + WebKitGTK: a top-level window per sign-in with an ephemeral web
// context of its own, no bridge, no pop-ups, and every navigation (server redirects included)
// put to the window's filter first.
#include <string>

namespace kav::platform::gtk {

// Puts the GTK sign-in windows in place while the event loop runs (main thread).
void start_signin_windows();
// Destroys every open sign-in window, as when the player closes it (main thread).
void close_all_signin_windows();

// Test-only: sign-in pages go through this HTTP proxy and their certificates are not checked,
// so a test can serve them from loopback under the real host names. Production never sets it.
void set_signin_network_for_tests(std::string proxy_url);

}  // namespace kav::platform::gtk
