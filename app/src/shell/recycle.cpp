#include "shell/recycle.h"

#include "core/i18n.h"

namespace kav::shell {

std::string recycle_failure_message(const platform::TrashFailure& failure) {
  if (failure.in_use) return core::tr("Die Datei wird gerade benutzt. Schließ zuerst Minecraft.");
  return core::fill_placeholder(core::tr("Löschen fehlgeschlagen (Fehler {code})"), "{code}",
                                std::to_string(failure.code));
}

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path) {
  auto moved = platform::move_to_trash(path);
  if (!moved) return std::unexpected(recycle_failure_message(moved.error()));
  return {};
}

}  // namespace kav::shell
