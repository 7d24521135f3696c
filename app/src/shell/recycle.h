#pragma once
// Deleting what a user may want back: always to the recycle bin, never outright.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/local_path.h"
#include "platform/trash.h"

namespace kav::shell {

// Moves a file or a folder with all its content to the recycle bin. A path that does not exist
// counts as removed; every other failure answers its translated message.
std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path);

// The message for a failed move: "Die Datei wird gerade benutzt. Schließ zuerst Minecraft." when
// another program holds the file, else "Löschen fehlgeschlagen (Fehler {code})".
std::string recycle_failure_message(const platform::TrashFailure& failure);

using platform::is_local_absolute_path;

}  // namespace kav::shell
