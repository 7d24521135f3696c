#pragma once
// How many files and sockets this process may hold open at once.
#include <cstddef>
#include <optional>

namespace kav::platform {

// The process's limit of open files (sockets count among them), or nothing when the system sets
// none that a program could reach.
std::optional<std::size_t> open_file_limit();

}  // namespace kav::platform
