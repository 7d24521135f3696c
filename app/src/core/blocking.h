#pragma once
// The pool for blocking work (file hashing, directory walks): one per process, one thread per
// core, shared by every task so blocking work never starves the tasks themselves.
#include <functional>

namespace kav::core {

// Runs `work` on the pool; returns at once.
void run_blocking(std::function<void()> work);

}  // namespace kav::core
