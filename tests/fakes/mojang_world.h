#pragma once
// A small but complete Minecraft version as Mojang, Fabric and Mojang's runtime servers publish
// it: version manifest, version document, client jar, libraries, asset index and objects, Fabric
// loader profile with its libraries, runtime list, runtime manifests and runtime files. Tests
// change the documents, then publish every URL on a fake server (or into a folder tree for a
// web server); digests and sizes of referenced documents are filled in when published.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::test {

class FakeServer;

// Lower-case hex SHA-1.
std::string sha1_hex(std::string_view data);

struct MojangWorld {
  struct Options {
    std::string mc = "1.21.4";
    std::string loader = "0.16.9";
    std::string component = "java-runtime-delta";
    std::string runtime_name = "21.0.7";
    std::string asset_index_id = "19";
    std::size_t assets = 6;
    std::size_t libraries = 3;  // Mojang libraries besides the fixed ones
    std::size_t runtime_files = 3;
    std::size_t file_size = 64;  // bytes of each generated asset (plus its index) and runtime file
    std::size_t library_size = 64;
  };

  explicit MojangWorld(Options options);
  MojangWorld() : MojangWorld(Options{}) {}

  Options options;
  Json manifest;
  Json version;
  Json profile;
  Json asset_index;
  Json runtime_list;
  std::map<std::string, Json> runtime_manifests;  // by runtime platform
  // Every other file by URL: client jar, libraries, asset objects, runtime files.
  std::map<std::string, std::string> files;
  // When false, the manifest and runtime list do not name digests of the documents they point to.
  bool digests_in_references = true;

  static std::string manifest_url();
  std::string version_url() const;
  std::string profile_url() const;
  std::string asset_index_url() const;
  std::string runtime_manifest_url(std::string_view platform) const;
  std::string client_url() const;

  // Every URL with its body, referring documents filled with the digests they name.
  std::map<std::string, std::string> publish() const;
  // Routes every URL on the server (which must hold certificates for all their hosts).
  void serve(FakeServer& server) const;
  // Writes every URL as <root>/<host>/<path>.
  void write_tree(const std::filesystem::path& root) const;

  // The host names the world's URLs use.
  static std::vector<std::string> hosts();
};

}  // namespace kav::test
