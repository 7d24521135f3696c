#pragma once
// A fake Modrinth API and download CDN on one FakeServer: projects, their versions and the
// version files, answered the way the real API v2 answers the content commands' requests
// (project versions filtered by loader and game version, single versions, projects by id,
// identification and update lookups by SHA-1). Search answers are left to each test.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"

namespace kav::test {

// Modrinth's API host, and the base of its version 2 where FakeModrinth answers.
inline const std::string modrinth_origin = "https://api.modrinth.com";
inline const std::string modrinth_api = modrinth_origin + "/v2";

struct ModrinthFile {
  ModrinthFile(std::string name, std::string content) : filename(std::move(name)), bytes(std::move(content)) {}

  std::string filename;
  std::string bytes;
  // Empty: served under "https://cdn.modrinth.com/data/<project>/versions/<version>/<filename>".
  std::string url;
  bool sha512 = true;
  bool sha1 = true;
  bool primary = true;
};

struct ModrinthVersion {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<ModrinthFile> files;
  Json dependencies = Json::array();  // [{project_id, version_id, dependency_type}]
  std::string version_type = "release";
};

struct ModrinthProject {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
};

class FakeModrinth {
 public:
  explicit FakeModrinth(FakeServer& server);

  void add_project(ModrinthProject project);
  // The newest version of a project is the one added last. Its files go on the CDN.
  void add_version(ModrinthVersion version);

  static Json version_json(const ModrinthVersion& version);
  static std::string file_url(const ModrinthVersion& version, const ModrinthFile& file);

 private:
  // A version as served: its reply, and the SHA-1 of every file for the lookups by digest.
  struct Stored {
    std::string id;
    std::string project_id;
    std::vector<std::string> loaders;
    std::vector<std::string> game_versions;
    Json json;
    std::vector<std::string> sha1s;
  };

  const ModrinthProject* project(const std::string& id_or_slug) const;
  std::vector<const Stored*> versions_of(const std::string& project_id, const Json& loaders,
                                         const Json& game_versions) const;

  FakeServer& server_;
  std::vector<ModrinthProject> projects_;
  std::vector<Stored> versions_;
};

// Version helpers for tests: a dependency entry.
Json required_project(const std::string& project_id);
Json required_version(const std::string& version_id);

}  // namespace kav::test
