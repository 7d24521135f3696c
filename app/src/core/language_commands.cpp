#include "core/language_commands.h"

#include "core/files.h"
#include "core/i18n.h"
#include "core/settings.h"

namespace kav::core {

std::expected<Json, std::string> get_language_command() {
  return Json(normalize_language(read_settings().language).value_or(""));
}

std::expected<Json, std::string> set_language_command(std::string_view lang) {
  auto code = normalize_language(lang);
  if (!code) return std::unexpected(tr("Diese Sprache gibt es im Launcher nicht."));
  // The file and the process switch together, so two calls cannot leave them disagreeing.
  auto records = RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  auto lock = lock_settings();
  Settings settings = read_settings();
  settings.language = *code;
  if (auto saved = save_settings(settings); !saved) return std::unexpected(saved.error());
  set_current_language(*code);
  return Json(*code);
}

std::expected<Json, std::string> i18n_table_command(std::string_view lang) {
  std::string code = normalize_language(lang).value_or("en");
  const TranslationTables& tables = build_translations();
  auto table = tables.find(code);
  if (table == tables.end() || !table->second.is_object()) return Json::object();
  return table->second;
}

}  // namespace kav::core
