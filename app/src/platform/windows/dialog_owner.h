#pragma once
// The window that the system's questions belong to, so that one opens in front of the launcher
// and keeps the player from its window until answered (the recycle bin's "delete for good?").
#include <windows.h>

namespace kav::platform::win {

// The launcher's main window while it is open, else null. Any thread.
HWND dialog_owner();
// Set by the window layer when its main window is made and when it goes.
void set_dialog_owner(HWND window);

}  // namespace kav::platform::win
