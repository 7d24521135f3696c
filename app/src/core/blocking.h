#pragma once
// The pool for blocking work (file hashing, directory walks): one per process, one thread per
// core, shared by every task so blocking work never starves the tasks themselves.
#include <functional>
#include <string_view>

namespace kav::core {

// Runs `work` on the pool; returns at once. An exception that leaves `work` is reported as
// `run_guarded` reports it; the pool's thread goes on with the next work.
void run_blocking(std::function<void()> work);

// Runs one piece of a worker thread's work. No thread of the launcher may end on an exception it did
// not expect (that would end the program): one that leaves `step` is written to the standard error
// with the worker's name, and the caller goes on.
void run_guarded(std::string_view worker, const std::function<void()>& step) noexcept;

}  // namespace kav::core
