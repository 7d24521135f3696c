#pragma once
// Mojang's Java runtime list ("all.json") and the manifest of one runtime build, read by the
// same strict rules as the version documents.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::install {

struct ManifestRef {
  std::string url;
  // Digest and length of the runtime manifest, when the list gives them.
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

struct RuntimeVersion {
  std::string name;
};

struct RuntimeEntry {
  ManifestRef manifest;
  RuntimeVersion version;
};

// platform -> runtime component -> the builds of that component, in document order.
using RuntimeList = std::map<std::string, std::map<std::string, std::vector<RuntimeEntry>>>;

struct RawFile {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct RuntimeDownloads {
  RawFile raw;
};

struct RuntimeFile {
  std::string type;  // "directory", "file", "link", ...
  std::optional<RuntimeDownloads> downloads;
  // Used only where the target system knows them: the execute permission of a file, and
  // where a link points, relative to the link's own folder.
  std::optional<bool> executable;
  std::optional<std::string> target;
};

struct RuntimeManifest {
  std::map<std::string, RuntimeFile> files;  // keyed by the path relative to the runtime folder
};

std::expected<RuntimeList, std::string> read_runtime_list(std::string_view text);
std::expected<RuntimeManifest, std::string> read_runtime_manifest(std::string_view text);

}  // namespace kav::install
