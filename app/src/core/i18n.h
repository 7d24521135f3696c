#pragma once
// The UI language of the process and the translation of the launcher's messages.
//
// Every message is written in German; the German text is also the key under which each of the
// 13 built-in tables stores its translation. `tr` looks a text up in the current language's
// table, then (unless the language is German) in the English one, else keeps the German text.
// Placeholders such as {error} survive translation and are filled afterwards.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::core {

// The language codes, in the order in which codes are searched.
inline constexpr std::array<std::string_view, 13> language_codes = {"en", "de", "es", "pt", "fr", "it", "pl",
                                                                    "ru", "uk", "tr", "zh", "ja", "ko"};

// Code → the parsed table (an object; empty when the built-in text is missing or broken).
using TranslationTables = std::map<std::string, Json, std::less<>>;

// The tables, parsed once on first use and shared read-only afterwards.
const TranslationTables& build_translations();

// The translation of `text` in the table of `code`: a non-empty string value, or the "other"
// form of a plural object (even an empty one); nothing otherwise.
std::optional<std::string> lookup_translation(std::string_view code, std::string_view text);

std::string tr(std::string_view text);

// The current UI language: "de" until the start-up step applies the settings.
std::string current_language();
// Stores the code that `text` names, or "en" when it names none.
void set_current_language(std::string_view text);

// The code a text names ("pt-BR", " PT_br " → "pt"), or nothing.
std::optional<std::string> normalize_language(std::string_view text);

// Replaces every occurrence of `placeholder` (e.g. "{error}") in a translated text.
std::string fill_placeholder(std::string text, std::string_view placeholder, std::string_view value);

// Tests only: replaces the built-in tables for the life of the object.
class ScopedTranslations {
 public:
  explicit ScopedTranslations(TranslationTables tables);
  ~ScopedTranslations();
  ScopedTranslations(const ScopedTranslations&) = delete;
  ScopedTranslations& operator=(const ScopedTranslations&) = delete;

 private:
  TranslationTables tables_;
  const TranslationTables* previous_;
};

}  // namespace kav::core
