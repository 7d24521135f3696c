#pragma once
// Linux details of the trash, open for tests.
#include "platform/trash.h"

namespace kav::platform::linux_trash {

// The failure for a GIO error code of g_file_trash (G_IO_ERROR_BUSY → in use).
TrashFailure failure_from_gio(int gio_code, std::string text);
// The failure for an errno value (EBUSY and ETXTBSY → in use).
TrashFailure failure_from_errno(int error);

}  // namespace kav::platform::linux_trash
