#include "platform/spawn.h"

#include <mutex>
#include <utility>

#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/sys.h"

namespace kav::platform {
namespace {

std::mutex spawner_mutex;
Spawner& current_spawner() {
  static Spawner spawner;
  return spawner;
}

// Only a bare name is looked up: a relative path with a folder in it would be found from the
// working folder.
std::optional<std::filesystem::path> find_bare_program(const std::filesystem::path& name) {
  if (name.empty() || name.has_parent_path() || name.is_absolute()) return std::nullopt;
  return sys::find_program_on_path(name);
}

std::expected<void, std::string> spawn_detached(const ProgramCall& call) {
  auto program = call.program.is_absolute() ? std::optional(call.program) : find_bare_program(call.program);
  if (!program) return std::unexpected(os_error_text(sys::program_not_found));
  return sys::start_detached(*program, call.args);
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  return find_bare_program(path_from_text(name));
}

std::expected<void, std::string> start_program(const ProgramCall& call) {
  Spawner spawner;
  {
    std::lock_guard lock(spawner_mutex);
    spawner = current_spawner();
  }
  if (spawner) return spawner(call);
  return spawn_detached(call);
}

ScopedSpawner::ScopedSpawner(Spawner spawner) {
  std::lock_guard lock(spawner_mutex);
  previous_ = std::exchange(current_spawner(), std::move(spawner));
}

ScopedSpawner::~ScopedSpawner() {
  std::lock_guard lock(spawner_mutex);
  current_spawner() = std::move(previous_);
}

}  // namespace kav::platform
