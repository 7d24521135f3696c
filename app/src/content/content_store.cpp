#include "content/content_store.h"

#include <vector>

#include "core/files.h"
#include "core/paths.h"
#include "core/strict_json.h"

namespace kav::content {
namespace {

// The file as written: both members optional, `unknown` as a list.
struct StoreFile {
  std::map<std::string, Entry> files;
  std::vector<std::string> unknown;
};

}  // namespace
}  // namespace kav::content

namespace kav::core::strict {
template <>
struct Record<content::Entry> {
  static const Table<content::Entry>& table() {
    using content::Entry;
    static const Table<Entry> t{"Entry",
                                {
                                    required("project_id", &Entry::project_id),
                                    required("version_id", &Entry::version_id),
                                    required("title", &Entry::title),
                                    optional("icon", &Entry::icon),
                                    required("version", &Entry::version),
                                    optional("dependency", &Entry::dependency),
                                }};
    return t;
  }
};
template <>
struct Record<content::StoreFile> {
  static const Table<content::StoreFile>& table() {
    using content::StoreFile;
    static const Table<StoreFile> t{"Store",
                                    {
                                        optional("files", &StoreFile::files),
                                        optional("unknown", &StoreFile::unknown),
                                    }};
    return t;
  }
};
}  // namespace kav::core::strict

namespace kav::content {

std::filesystem::path content_store_path(std::string_view mc) {
  return core::instance_dir(mc) / ".kavelnor-modrinth.json";
}

std::string content_store_key(ContentKind kind, std::string_view file_name) {
  std::string key(kind_value(kind));
  key += "/";
  key += without_disabled(file_name);
  return key;
}

std::optional<std::string> file_name_of_key(ContentKind kind, std::string_view key) {
  const std::string_view prefix = kind_value(kind);
  if (!key.starts_with(prefix) || key.substr(prefix.size(), 1) != "/") return std::nullopt;
  return std::string(key.substr(prefix.size() + 1));
}

Store read_content_store(std::string_view mc) {
  auto text = core::read_file(content_store_path(mc), core::record_limit);
  if (!text) return {};
  auto file = core::strict::read_text<StoreFile>(*text);
  if (!file) return {};
  return Store{std::move(file->files), {file->unknown.begin(), file->unknown.end()}};
}

void write_content_store(std::string_view mc, const Store& store) {
  // The store lives inside the instance; it never brings a missing instance folder into being.
  std::error_code error;
  if (!std::filesystem::is_directory(core::instance_dir(mc), error)) return;
  OrderedJson files = OrderedJson::object();
  for (const auto& [key, entry] : store.files) {
    files[key] = OrderedJson{{"project_id", entry.project_id},
                             {"version_id", entry.version_id},
                             {"title", entry.title},
                             {"icon", entry.icon ? OrderedJson(*entry.icon) : OrderedJson(nullptr)},
                             {"version", entry.version},
                             {"dependency", entry.dependency}};
  }
  OrderedJson unknown = OrderedJson::array();
  for (const auto& key : store.unknown) unknown.push_back(key);
  const OrderedJson doc{{"files", std::move(files)}, {"unknown", std::move(unknown)}};
  const auto is_store = [](std::string_view text) { return core::strict::read_text<StoreFile>(text).has_value(); };
  // A store that cannot be read now is left alone; the next command tries again.
  if (!core::keep_damaged_aside(content_store_path(mc), core::record_limit, is_store)) return;
  (void)core::write_file_replace(content_store_path(mc), to_text(doc, 2));
}

std::expected<void, std::string> update_content_store(std::string_view mc, const std::function<void(Store&)>& change) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  Store store = read_content_store(mc);
  change(store);
  write_content_store(mc, store);
  return {};
}

}  // namespace kav::content
