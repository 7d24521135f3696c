#pragma once
// The content store ".kavelnor-modrinth.json" of an instance: which content files came from
// Modrinth (project, version, title, icon, version text, installed as a dependency), and which
// files were looked up there in vain.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "content/kinds.h"

namespace kav::content {

struct Entry {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::optional<std::string> icon;
  std::string version;
  bool dependency = false;
};

struct Store {
  std::map<std::string, Entry> files;  // store key -> entry
  std::set<std::string> unknown;       // store keys Modrinth did not know
};

std::filesystem::path content_store_path(std::string_view mc);
// "<kind>/<file name without every trailing .disabled>": both names of a file share one key.
std::string content_store_key(ContentKind kind, std::string_view file_name);
// The file name a key was made from; none when it is no key of `kind`.
std::optional<std::string> file_name_of_key(ContentKind kind, std::string_view key);

// The store, or the empty store when the file is missing or not exactly a store.
Store read_content_store(std::string_view mc);
// Writes through a temporary file and rename when the instance folder exists; a failure is dropped.
// A store on disk that is not valid is first kept aside as "<name>.damaged-<millis>"; one that
// cannot be read is not replaced.
void write_content_store(std::string_view mc, const Store& store);

// Reads the store, lets `change` change it and writes it back under the records lock, so a change
// another command or launcher made meanwhile is kept. Without the lock nothing is written and the
// lock's message is the answer.
std::expected<void, std::string> update_content_store(std::string_view mc, const std::function<void(Store&)>& change);

}  // namespace kav::content
