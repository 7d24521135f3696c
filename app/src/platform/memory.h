#pragma once
// Installed physical memory, with a hook so tests can pretend any size or a failed query.
#include <cstdint>
#include <functional>
#include <optional>

namespace kav::platform {

// Total physical memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> total_memory_bytes();

// Replaces the query for the life of the object (tests only); nesting restores in order.
class ScopedTotalMemory {
 public:
  explicit ScopedTotalMemory(std::function<std::optional<std::uint64_t>()> query);
  ~ScopedTotalMemory();
  ScopedTotalMemory(const ScopedTotalMemory&) = delete;
  ScopedTotalMemory& operator=(const ScopedTotalMemory&) = delete;

 private:
  std::function<std::optional<std::uint64_t>()> previous_;
};

}  // namespace kav::platform
