/*
 * Binds the version manifest and version document structs to the strict JSON reader. Each struct
 * gets a table listing its JSON keys, the member each key fills and whether the key is required;
 * nested records are read through their own tables. Argument entries are the one place where the
 * shape varies: an untagged reader is given a plain-string alternative and a rule-guarded object
 * alternative. The public functions read whole texts or parsed values into these structs, and
 * merge the argument lists of two documents in order.
 */
#include "install/direct/mojang.h"

#include <utility>

#include "core/strict_json.h"

namespace strict = kav::core::strict;
using namespace kav::install;

template <>
struct strict::Record<ManifestEntry> {
  static const Table<ManifestEntry>& table() {
    static const Table<ManifestEntry> t{"ManifestEntry",
                                        {required("id", &ManifestEntry::id), required("url", &ManifestEntry::url),
                                         optional("sha1", &ManifestEntry::sha1), optional("size", &ManifestEntry::size)}};
    return t;
  }
};

template <>
struct strict::Record<Manifest> {
  static const Table<Manifest>& table() {
    static const Table<Manifest> t{"Manifest", {required("versions", &Manifest::versions)}};
    return t;
  }
};

template <>
struct strict::Record<OsRule> {
  static const Table<OsRule>& table() {
    static const Table<OsRule> t{"OsRule", {optional("name", &OsRule::name), optional("arch", &OsRule::arch)}};
    return t;
  }
};

template <>
struct strict::Record<Rule> {
  static const Table<Rule>& table() {
    // The action stays free text; rules_allow treats only "allow" as allowing.
    static const Table<Rule> t{"Rule",
                               {required("action", &Rule::action), optional("os", &Rule::os),
                                optional("features", &Rule::features)}};
    return t;
  }
};

namespace {

// Wraps a reader of one alternative so that it yields the whole variant and passes its error on
// unchanged; this lets readers of different types sit in one list for untagged.
template <class Variant, class T>
strict::ReadFn<Variant> as_alternative(strict::ReadFn<T> read) {
  return [read = std::move(read)](const strict::Node& node) -> strict::Outcome<Variant> {
    auto value = read(node);
    if (!value) return std::unexpected(std::move(value.error()));
    return Variant{std::move(*value)};
  };
}

strict::ReadFn<OneOrMany> one_or_many() {
  // The two alternatives are given in this order: a single string, then a list of strings.
  return strict::untagged<OneOrMany>("OneOrMany",
                                     {as_alternative<OneOrMany>(strict::reader_of<std::string>()),
                                      as_alternative<OneOrMany>(strict::reader_of<std::vector<std::string>>())});
}

const strict::Table<Ruled>& ruled_table() {
  static const strict::Table<Ruled> t{
      "Ruled", {strict::required("rules", &Ruled::rules), strict::required("value", &Ruled::value, one_or_many())}};
  return t;
}

strict::ReadFn<Plain> plain_reader() {
  return [](const strict::Node& node) -> strict::Outcome<Plain> {
    // A node that is not a string fails here with the string reader's own error.
    auto text = strict::Reader<std::string>::read(node);
    if (!text) return std::unexpected(std::move(text.error()));
    return Plain{std::move(*text)};
  };
}

}  // namespace

// An argument entry is a plain text or a rule-guarded object; whatever else goes wrong inside
// it, the document fails with the one message about the untagged choice.
template <>
struct strict::Reader<Arg> {
  static Outcome<Arg> read(const Node& node) {
    // Built once, on the first call, and reused for every argument entry after that.
    static const ReadFn<Arg> reader =
        untagged<Arg>("Arg", {as_alternative<Arg>(plain_reader()), as_alternative<Arg>(ruled_table().reader())});
    return reader(node);
  }
};

template <>
struct strict::Record<Arguments> {
  static const Table<Arguments>& table() {
    static const Table<Arguments> t{"Arguments",
                                    {optional("game", &Arguments::game), optional("jvm", &Arguments::jvm)}};
    return t;
  }
};

template <>
struct strict::Record<Artifact> {
  static const Table<Artifact>& table() {
    static const Table<Artifact> t{"Artifact",
                                   {optional("path", &Artifact::path), required("url", &Artifact::url),
                                    optional("sha1", &Artifact::sha1), optional("size", &Artifact::size)}};
    return t;
  }
};

template <>
struct strict::Record<LibraryDownloads> {
  static const Table<LibraryDownloads>& table() {
    static const Table<LibraryDownloads> t{"LibraryDownloads", {optional("artifact", &LibraryDownloads::artifact)}};
    return t;
  }
};

template <>
struct strict::Record<Library> {
  static const Table<Library>& table() {
    static const Table<Library> t{"Library",
                                  {required("name", &Library::name), optional("downloads", &Library::downloads),
                                   optional("url", &Library::url), optional("sha1", &Library::sha1),
                                   optional("size", &Library::size), optional("rules", &Library::rules)}};
    return t;
  }
};

template <>
struct strict::Record<VersionDownloads> {
  static const Table<VersionDownloads>& table() {
    static const Table<VersionDownloads> t{"VersionDownloads", {required("client", &VersionDownloads::client)}};
    return t;
  }
};

template <>
struct strict::Record<AssetIndexRef> {
  static const Table<AssetIndexRef>& table() {
    static const Table<AssetIndexRef> t{"AssetIndexRef",
                                        {required("id", &AssetIndexRef::id), required("url", &AssetIndexRef::url),
                                         optional("sha1", &AssetIndexRef::sha1), optional("size", &AssetIndexRef::size)}};
    return t;
  }
};

template <>
struct strict::Record<JavaVersion> {
  static const Table<JavaVersion>& table() {
    static const Table<JavaVersion> t{"JavaVersion", {required("component", &JavaVersion::component)}};
    return t;
  }
};

template <>
struct strict::Record<VersionJson> {
  static const Table<VersionJson>& table() {
    // Only id is required, so a loader profile that carries just some of the other keys still
    // reads.
    static const Table<VersionJson> t{
        "VersionJson",
        {required("id", &VersionJson::id), optional("mainClass", &VersionJson::mainClass),
         optional("arguments", &VersionJson::arguments), optional("assetIndex", &VersionJson::assetIndex),
         optional("downloads", &VersionJson::downloads), optional("libraries", &VersionJson::libraries),
         optional("javaVersion", &VersionJson::javaVersion)}};
    return t;
  }
};

namespace kav::install {

std::expected<Manifest, std::string> read_manifest(std::string_view text) { return strict::read_text<Manifest>(text); }

std::expected<VersionJson, std::string> read_version_json(std::string_view text) {
  return strict::read_text<VersionJson>(text);
}

std::expected<VersionJson, std::string> version_json_from_value(const Json& value) {
  return strict::read_value<VersionJson>(value);
}

// versions is taken by value, so the matching entry is moved out of this copy instead of being
// copied again; the first match by id wins.
std::optional<ManifestEntry> find_manifest_entry(std::vector<ManifestEntry> versions, std::string_view mc) {
  for (auto& entry : versions) {
    if (entry.id == mc) return std::move(entry);
  }
  return std::nullopt;
}

void append_args(std::vector<Arg>& list, const std::vector<Arg>& entries) {
  // The entries are copied in their order after whatever the list already holds.
  list.insert(list.end(), entries.begin(), entries.end());
}

std::vector<Arg> merge_jvm_args(const VersionJson& vanilla, const VersionJson& fabric) {
  std::vector<Arg> out;
  // The first document's JVM entries always come before the second document's.
  if (vanilla.arguments) append_args(out, vanilla.arguments->jvm);
  if (fabric.arguments) append_args(out, fabric.arguments->jvm);
  return out;
}

std::vector<Arg> merge_game_args(const VersionJson& vanilla, const VersionJson& fabric) {
  std::vector<Arg> out;
  // The same order holds for game arguments: the first document, then the second.
  if (vanilla.arguments) append_args(out, vanilla.arguments->game);
  if (fabric.arguments) append_args(out, fabric.arguments->game);
  return out;
}

}  // namespace kav::install
