#pragma once
// The three commands through which the web UI learns, chooses and fetches its language.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::core {

// The stored language code, or "" before the user has chosen one.
std::expected<Json, std::string> get_language_command();
// Stores the language that `lang` names and switches the process to it; answers the code.
std::expected<Json, std::string> set_language_command(std::string_view lang);
// A copy of the table of the language `lang` names (English when it names none).
std::expected<Json, std::string> i18n_table_command(std::string_view lang);

}  // namespace kav::core
