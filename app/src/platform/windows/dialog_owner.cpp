#include "platform/windows/dialog_owner.h"

#include <atomic>

namespace kav::platform::win {
namespace {

std::atomic<HWND> owner{nullptr};

}  // namespace

HWND dialog_owner() { return owner.load(); }

void set_dialog_owner(HWND window) { owner.store(window); }

}  // namespace kav::platform::win
