#pragma once
// Mojang's version manifest and version documents (a Fabric loader profile has the same shape),
// read strictly: unlisted keys are skipped, a listed key twice, a missing required field or a
// value of the wrong type fails the whole document.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace kav::install {

struct ManifestEntry {
  std::string id;
  std::string url;
  // Digest and length of the version document, when the manifest gives them.
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

struct Manifest {
  std::vector<ManifestEntry> versions;
};

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
};

struct Rule {
  std::string action;
  std::optional<OsRule> os;
  std::optional<std::map<std::string, bool>> features;
};

// The value of a rule-guarded argument: one text, or several in document order.
using OneOrMany = std::variant<std::string, std::vector<std::string>>;

struct Plain {
  std::string text;
};
struct Ruled {
  std::vector<Rule> rules;
  OneOrMany value;
};
// One entry of an argument list, told apart by its shape alone.
using Arg = std::variant<Plain, Ruled>;

struct Arguments {
  std::vector<Arg> game;
  std::vector<Arg> jvm;
};

struct Artifact {
  std::optional<std::string> path;
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::vector<Rule>> rules;  // absent is not the same as empty
};

struct VersionDownloads {
  Artifact client;
};

struct AssetIndexRef {
  std::string id;
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

struct JavaVersion {
  std::string component;
};

struct VersionJson {
  std::string id;
  std::optional<std::string> mainClass;
  std::optional<Arguments> arguments;
  std::optional<AssetIndexRef> assetIndex;
  std::optional<VersionDownloads> downloads;
  std::vector<Library> libraries;
  std::optional<JavaVersion> javaVersion;
};

// Whole JSON texts; an error names the line and column where reading stopped.
std::expected<Manifest, std::string> read_manifest(std::string_view text);
std::expected<VersionJson, std::string> read_version_json(std::string_view text);
// An already parsed value (the Fabric loader profile); errors carry no position.
std::expected<VersionJson, std::string> version_json_from_value(const Json& value);

// The first entry whose id is `mc`, byte for byte.
std::optional<ManifestEntry> find_manifest_entry(std::vector<ManifestEntry> versions, std::string_view mc);

void append_args(std::vector<Arg>& list, const std::vector<Arg>& entries);
// The version document's entries, then the profile's; a document without arguments adds none.
std::vector<Arg> merge_jvm_args(const VersionJson& vanilla, const VersionJson& fabric);
std::vector<Arg> merge_game_args(const VersionJson& vanilla, const VersionJson& fabric);

}  // namespace kav::install
