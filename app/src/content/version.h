#pragma once
// Modrinth's version records, read from its API replies (one version, a list of versions, or a
// map from file digest to version), and the choices the content install makes among them.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/net.h"
#include "core/strict_json.h"

namespace kav::content {

struct VersionFile {
  std::string url;
  std::string filename;
  std::map<std::string, std::string> hashes;  // algorithm name -> hex digest
  bool primary = false;
  std::uint64_t size = 0;
};

struct Dependency {
  std::optional<std::string> version_id;
  std::optional<std::string> project_id;
  std::string dependency_type;
};

struct Version {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::string version_type;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
  std::vector<std::string> game_versions;
};

// A JSON object mapping a file digest to a version record; a key given twice keeps its later value.
std::expected<std::map<std::string, Version>, std::string> read_version_map(core::HttpResponse& response);
// A GET answered by a JSON array of version records, or by one record.
std::expected<std::vector<Version>, std::string> get_json_versions(std::string_view url);
std::expected<Version, std::string> get_json_version(std::string_view url);

// The first version of type "release", else the first of the list; none for an empty list.
std::optional<Version> pick_version(const std::vector<Version>& versions);
// The game-version family of mc: "1.21.4" -> "1.21", "24w14a" -> "24w14a.", "2.0" -> "2.".
std::string family_prefix(std::string_view mc);
// The versions with a game version that begins with the prefix, in list order.
std::vector<Version> versions_for_family(const std::vector<Version>& versions, std::string_view prefix);
// The first primary file, else the first file; none when the version has no files.
std::optional<VersionFile> primary_file(const Version& version);
// The digest a download of the file is checked against: SHA-512 when given, else SHA-1.
std::optional<core::ExpectedHash> file_digest(const VersionFile& file);

}  // namespace kav::content

// Field tables, so that every strict reader (a single record, a list, a map) can read them.
namespace kav::core::strict {
template <>
struct Record<content::VersionFile> {
  static const Table<content::VersionFile>& table();
};
template <>
struct Record<content::Dependency> {
  static const Table<content::Dependency>& table();
};
template <>
struct Record<content::Version> {
  static const Table<content::Version>& table();
};
}  // namespace kav::core::strict
