/*
 * Gathers everything a direct start of a Fabric version needs. That is the version document (taken
 * from disk, or fetched through the manifest), the Fabric profile, Java, the client jar, the
 * libraries and the assets; each batch goes through download_all. install_direct runs these steps
 * in a fixed order and stops at the first error. The client jar joins the class path after the
 * libraries, and the asset index is read back from disk after its download. The plan built at the
 * end depends on the asset index having been checked earlier.
 */
#include "install/direct/install.h"

#include <utility>

#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/paths.h"
#include "install/direct/fetch.h"
#include "install/direct/java.h"
#include "install/direct/library_rules.h"
#include "install/fabric.h"
#include "platform/native_path.h"

namespace kav::install {
namespace {

namespace fs = std::filesystem;
using core::tr;

// Empty pieces are kept: "a::b" gives {"a", "", "b"}, and "" gives {""}.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(':', start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Mixed case passes here; asset_jobs lowercases afterwards.
bool is_hex_digest(std::string_view hash) {
  if (hash.size() != 40) return false;
  for (char c : hash) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// No hash given means the job gets no digest check.
std::optional<core::ExpectedHash> sha1_of(const std::optional<std::string>& hex) {
  if (!hex) return std::nullopt;
  return core::ExpectedHash{core::ExpectedHash::Algorithm::Sha1, *hex};
}

// The copy on disk when it reads; otherwise the manifest's entry, fetched and checked.
std::expected<VersionJson, std::string> version_document(std::string_view mc) {
  const fs::path copy = core::versions_dir() / platform::path_from_text(std::string(mc) + ".json");
  // A copy on disk that parses is used without comparing it to the manifest. The manifest is
  // fetched only when the copy is missing or unreadable.
  if (auto text = core::read_file(copy, core::json_body_limit)) {
    if (auto doc = read_version_json(*text)) return std::move(*doc);
  }
  // The manifest has no referring document, so its check is empty and only the reader judges it.
  auto manifest = get_json_cached_as<Manifest>(version_manifest_url, core::versions_dir() / "version_manifest_v2.json",
                                               {}, read_manifest);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto entry = find_manifest_entry(std::move(manifest->versions), mc);
  if (!entry) return std::unexpected(core::fill_placeholder(tr("Minecraft {mc} nicht bei Mojang gefunden"), "{mc}", mc));
  // The version is fetched with the entry's SHA-1 and size and then stored at `copy`, which lets
  // the next call take the early return.
  return get_json_cached_as<VersionJson>(entry->url, copy, DocumentCheck{entry->sha1, entry->size}, read_version_json);
}

std::expected<VersionJson, std::string> fabric_document(std::string_view mc, std::string_view loader) {
  // The predicate makes load_fabric_profile accept only a profile that converts to a version
  // document; it is then converted again here to get the value.
  auto profile =
      load_fabric_profile(mc, loader, [](const Json& value) { return version_json_from_value(value).has_value(); });
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto fabric = version_json_from_value(*profile);
  if (!fabric) return std::unexpected(core::fill_placeholder(tr("Fabric-Profil unlesbar: {error}"), "{error}", fabric.error()));
  return std::move(*fabric);
}

std::expected<fs::path, std::string> client_jar(const VersionJson& vanilla, std::string_view mc,
                                                const ProgressReporter& progress, bool verify) {
  if (!vanilla.downloads) return std::unexpected(tr("Versionsdatei ohne Client-Download"));
  const Artifact& client = vanilla.downloads->client;
  const std::string name(mc);
  // Lands at versions/<mc>/<mc>.jar; `mc` has already been checked as a version name by the
  // caller.
  fs::path target = core::versions_dir() / platform::path_from_text(name) / platform::path_from_text(name + ".jar");
  std::vector<core::DownloadJob> jobs{{client.url, target, client.size, sha1_of(client.sha1)}};
  if (auto done = core::download_all(std::move(jobs), "Minecraft", download_progress(progress), verify); !done)
    return std::unexpected(std::move(done.error()));
  return target;
}

std::expected<AssetIndex, std::string> asset_index(const VersionJson& vanilla, bool verify) {
  if (!vanilla.assetIndex) return std::unexpected(tr("Versionsdatei ohne Assets"));
  const AssetIndexRef& ref = *vanilla.assetIndex;
  if (!is_safe_id(ref.id)) return std::unexpected(tr("Ungültige Asset-Liste"));
  fs::path target = core::assets_dir() / "indexes" / platform::path_from_text(ref.id + ".json");
  std::vector<core::DownloadJob> jobs{{ref.url, target, ref.size, sha1_of(ref.sha1)}};
  // The index download gets no label and no progress output, since it is a single small file.
  const core::DownloadProgress silent = [](const std::string&, std::uint64_t, std::uint64_t) {};
  if (auto done = core::download_all(std::move(jobs), "", silent, verify); !done)
    return std::unexpected(std::move(done.error()));
  // The index is read back from the file download_all wrote, so a copy already present and
  // accepted works the same way as a fresh one.
  auto text = core::read_file(target, core::json_body_limit);
  if (!text) return std::unexpected(core::os_error_text(text.error().error));
  auto index = read_asset_index(*text);
  if (!index) return std::unexpected(core::fill_placeholder(tr("Asset-Liste kaputt: {error}"), "{error}", index.error()));
  return std::move(*index);
}

std::expected<LaunchPlan, std::string> make_plan(fs::path java, std::vector<fs::path> classpath,
                                                 const VersionJson& vanilla, const VersionJson& fabric) {
  // The profile's main class wins over the version's.
  const auto& main_class = fabric.mainClass ? fabric.mainClass : vanilla.mainClass;
  if (!main_class) return std::unexpected(tr("Keine Startklasse"));
  return LaunchPlan{
      .java_exe = std::move(java),
      .classpath = std::move(classpath),
      .main_class = *main_class,
      .jvm_arguments = merge_jvm_args(vanilla, fabric),
      .game_arguments = merge_game_args(vanilla, fabric),
      .version_id = fabric.id,
      .asset_index_id = vanilla.assetIndex->id,
  };
}

}  // namespace

bool is_safe_id(std::string_view id) {
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// For example, "org.lwjgl:lwjgl:3.3.1:natives-windows" gives "org.lwjgl:lwjgl:natives-windows",
// "g:a:1.0" gives "g:a", and "g:a" stays "g:a".
std::string library_identity(std::string_view name) {
  auto pieces = split_colons(name);
  if (pieces.size() < 3) return std::string(name);
  std::string identity(pieces[0]);
  identity.append(":").append(pieces[1]);
  if (pieces.size() >= 4) identity.append(":").append(pieces[3]);
  return identity;
}

LibraryPlan select_libraries(const platform::TargetPlatform& target, const VersionJson& fabric,
                             const VersionJson& vanilla, const fs::path& libraries) {
  LibraryPlan plan;
  std::set<std::string> identities;
  std::set<fs::path> targets;  // two names for one jar must not become two writers of it
  auto take = [&](const Library& library) {
    if (!rules_allow(target, library.rules ? *library.rules : std::vector<Rule>{}, false)) return;
    // Fabric's libraries are taken first, so for a shared identity the profile's version wins. The
    // identity counts as taken even when the entry is dropped further down for lack of a path.
    if (!identities.insert(library_identity(library.name)).second) return;

    std::optional<std::string> relative;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    if (library.downloads && library.downloads->artifact) {
      const Artifact& artifact = *library.downloads->artifact;
      // The artifact's own path is preferred; the Maven path derived from the name is only the
      // fallback.
      relative = artifact.path ? artifact.path : maven_path(library.name);
      url = artifact.url;
      sha1 = artifact.sha1;
      size = artifact.size;
    } else {
      relative = maven_path(library.name);
      std::string base = library.url ? *library.url : std::string(libraries_base_url);
      // A base without a trailing slash gets one, so "X" plus "a/b.jar" becomes "X/a/b.jar".
      if (!base.ends_with('/')) base += '/';
      if (relative) url = base + *relative;
      sha1 = library.sha1;
      size = library.size;
    }
    if (!relative) return;
    auto path = join_relative_path(target, libraries, *relative);
    // A path refused by join_relative_path, or one already claimed by an earlier library, drops
    // the entry entirely: it gets neither a class path entry nor a job.
    if (!path || !targets.insert(*path).second) return;
    plan.classpath.push_back(*path);
    plan.jobs.push_back(core::DownloadJob{std::move(url), *path, size, sha1_of(sha1)});
  };
  for (const Library& library : fabric.libraries) take(library);
  for (const Library& library : vanilla.libraries) take(library);
  return plan;
}

std::vector<core::DownloadJob> asset_jobs(AssetIndex index, std::set<std::string>& taken) {
  std::vector<core::DownloadJob> jobs;
  const fs::path objects = core::assets_dir() / "objects";
  // The map is ordered by name, so the first name in that order claims each content.
  for (auto& [name, object] : index.objects) {
    if (!is_hex_digest(object.hash)) continue;
    // Stored and compared in lower case, so one content under two spellings is one file.
    std::string hash = lower_ascii(object.hash);
    if (!taken.insert(hash).second) continue;
    // A hash beginning "ab" gives the URL resources_base_url + "ab/<hash>" and the file
    // objects/ab/<hash>.
    std::string prefix = hash.substr(0, 2);
    jobs.push_back(core::DownloadJob{std::string(resources_base_url) + prefix + "/" + hash, objects / platform::path_from_text(prefix) / platform::path_from_text(hash),
                                     object.size, core::ExpectedHash{core::ExpectedHash::Algorithm::Sha1, hash}});
  }
  return jobs;
}

std::expected<LaunchPlan, std::string> install_direct(const platform::TargetPlatform& target,
                                                      const ProgressReporter& progress, std::string_view mc,
                                                      std::string_view loader, const core::Settings& settings,
                                                      bool verify) {
  progress(tr("Minecraft prüfen"), 0, 1);

  auto vanilla = version_document(mc);
  if (!vanilla) return std::unexpected(std::move(vanilla.error()));
  auto fabric = fabric_document(mc, loader);
  if (!fabric) return std::unexpected(std::move(fabric.error()));
  // Java is installed before any game file is fetched, and the version document is passed so the
  // installer can see what the version requires.
  auto java = install_java(target, settings, *vanilla, progress, verify);
  if (!java) return std::unexpected(std::move(java.error()));
  auto jar = client_jar(*vanilla, mc, progress, verify);
  if (!jar) return std::unexpected(std::move(jar.error()));

  auto libraries = select_libraries(target, *fabric, *vanilla, core::libraries_dir());
  if (auto done =
          core::download_all(std::move(libraries.jobs), tr("Bibliotheken"), download_progress(progress), verify);
      !done)
    return std::unexpected(std::move(done.error()));
  // The client jar comes last on the class path, after every library.
  libraries.classpath.push_back(*jar);

  auto index = asset_index(*vanilla, verify);
  if (!index) return std::unexpected(std::move(index.error()));
  // Starts empty, so each install has every asset content considered once.
  std::set<std::string> taken;
  if (auto done =
          core::download_all(asset_jobs(std::move(*index), taken), tr("Assets"), download_progress(progress), verify);
      !done)
    return std::unexpected(std::move(done.error()));

  return make_plan(std::move(*java), std::move(libraries.classpath), *vanilla, *fabric);
}

}  // namespace kav::install
