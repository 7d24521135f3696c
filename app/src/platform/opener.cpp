#include "platform/opener.h"

#include <atomic>

#include "platform/sys.h"

namespace kav::platform {
namespace {

std::atomic<Opener*> replaced{nullptr};

}  // namespace

Opener& opener() {
  Opener* r = replaced.load();
  return r ? *r : sys::opener();
}

ScopedOpener::ScopedOpener(Opener& replacement) : previous_(replaced.exchange(&replacement)) {}
ScopedOpener::~ScopedOpener() { replaced.store(previous_); }

}  // namespace kav::platform
