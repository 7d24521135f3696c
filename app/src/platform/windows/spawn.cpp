#include "platform/spawn.h"

#include <mutex>
#include <utility>

#include "platform/os_error.h"
#include "platform/windows/start.h"

namespace kav::platform {
namespace {

std::mutex spawner_mutex;
Spawner& current_spawner() {
  static Spawner spawner;
  return spawner;
}

std::expected<void, std::string> spawn_detached(const ProgramCall& call) {
  auto program = win::resolve_program(call.program);
  if (!program) return std::unexpected(os_error_text(static_cast<int>(ERROR_FILE_NOT_FOUND)));
  // Default settings: no creation flags, the launcher's standard handles; never waited for.
  auto started = win::create_process({.program = *program, .command_line = win::command_line(*program, call.args)});
  if (!started) return std::unexpected(os_error_text(static_cast<int>(started.error())));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  std::filesystem::path program = win::widen(name);
  if (name.empty() || program.has_parent_path() || program.is_absolute()) return std::nullopt;
  return win::resolve_program(program);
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
