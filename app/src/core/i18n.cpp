#include "core/i18n.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/text.h"

namespace kav::core {
namespace embedded {
// The built-in text of a table (generated at build time; empty when the table was missing).
std::string_view translation_text(std::string_view code);
}  // namespace embedded

namespace {

std::shared_mutex language_mutex;
std::string language = "de";

std::atomic<const TranslationTables*> injected{nullptr};

const TranslationTables& tables() {
  if (const TranslationTables* t = injected.load()) return *t;
  return build_translations();
}

}  // namespace

const TranslationTables& build_translations() {
  static const TranslationTables built = [] {
    TranslationTables out;
    for (std::string_view code : language_codes) {
      Json table = Json::parse(embedded::translation_text(code), nullptr, false);
      out.emplace(std::string(code), table.is_object() ? std::move(table) : Json::object());
    }
    return out;
  }();
  return built;
}

std::optional<std::string> lookup_translation(std::string_view code, std::string_view text) {
  const TranslationTables& all = tables();
  auto table = all.find(code);
  if (table == all.end() || !table->second.is_object()) return std::nullopt;
  auto entry = table->second.find(std::string(text));
  if (entry == table->second.end()) return std::nullopt;
  if (entry->is_string()) {
    const auto& value = entry->get_ref<const std::string&>();
    if (value.empty()) return std::nullopt;
    return value;
  }
  if (entry->is_object()) {
    auto other = entry->find("other");
    if (other != entry->end() && other->is_string()) return other->get<std::string>();
  }
  return std::nullopt;
}

std::string tr(std::string_view text) {
  std::string code = current_language();
  if (code == "de") return lookup_translation("de", text).value_or(std::string(text));
  if (auto translated = lookup_translation(code, text)) return std::move(*translated);
  if (auto english = lookup_translation("en", text)) return std::move(*english);
  return std::string(text);
}

std::string current_language() {
  std::shared_lock lock(language_mutex);
  return language;
}

void set_current_language(std::string_view text) {
  std::string code = normalize_language(text).value_or("en");
  std::unique_lock lock(language_mutex);
  language = std::move(code);
}

std::optional<std::string> normalize_language(std::string_view text) {
  std::string lower;
  std::string_view trimmed = trim_white_space(text);
  for (std::size_t i = 0; i < trimmed.size();) {
    auto [cp, len] = code_point_at(trimmed, i);
    if (cp == 0x212A) {
      lower += 'k';  // KELVIN SIGN lower-cases to a plain "k"
    } else if (len == 1 && cp >= 'A' && cp <= 'Z') {
      lower += static_cast<char>(cp - 'A' + 'a');
    } else {
      lower.append(trimmed.substr(i, len));
    }
    i += len;
  }
  std::string_view head(lower);
  head = head.substr(0, head.find_first_of("-_"));
  for (std::string_view code : language_codes) {
    if (head == code) return std::string(code);
  }
  return std::nullopt;
}

std::string fill_placeholder(std::string text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return text;
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

ScopedTranslations::ScopedTranslations(TranslationTables tables)
    : tables_(std::move(tables)), previous_(injected.exchange(&tables_)) {}

ScopedTranslations::~ScopedTranslations() { injected.store(previous_); }

}  // namespace kav::core
