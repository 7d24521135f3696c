/*
 * Finds the Java program a start runs. A configured java_path is checked and returned as it is.
 * Otherwise the runtime component named by the version document is looked up in the cached runtime
 * list, and a build is chosen for the target platform. lay_out_runtime then turns that build's
 * manifest into downloads, executable bits and links under meta/runtime/<component>, which
 * finish_files applies after the downloads. install_java writes the marker with the build name
 * last, after the downloads and links have succeeded. A matching marker plus an existing program
 * lets a later call skip everything after the list, unless verify is set.
 */
#include "install/direct/java.h"

#include <map>
#include <set>
#include <vector>

#include "core/download.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/java_check.h"
#include "core/paths.h"
#include "install/direct/fetch.h"
#include "install/direct/library_rules.h"
#include "install/direct/runtime_docs.h"
#include "platform/native_path.h"

namespace kav::install {
namespace {

namespace fs = std::filesystem;

// Strips the listed ASCII blanks at both ends; text that is empty or all blanks gives an empty
// view, so "  \n" counts as no configured path.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present; if reading
  // the status sets an error, the answer is false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A marker that cannot be read counts as empty: the runtime is checked again.
std::string read_marker(const fs::path& path) {
  return core::read_file(path, core::small_record_limit).value_or(std::string());
}

// `path`, taken as written, lies in `folder` (or is the folder).
bool is_inside(const fs::path& folder, const fs::path& path) {
  // Both paths are normalised as text only, without touching the disk: folder /r with path
  // /r/a/../b gives "b", which is inside; /r/../x gives "../x", which is outside. The folder
  // itself gives ".", which counts as inside.
  fs::path inside = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !inside.empty() && *inside.begin() != "..";
}

std::string os_failure(const fs::path& path, const std::error_code& ec) {
  return platform::path_text(path) + ": " + core::os_error_text(ec);
}

// The path must pass check_custom_java and be a regular file now; it is never installed or
// refreshed, and a bad path is an error rather than a reason to fall back to a runtime.
std::expected<fs::path, std::string> own_java(std::string_view java_path) {
  if (!core::check_custom_java(java_path))
    return std::unexpected(core::tr("Eigenes Java muss eine java.exe oder javaw.exe auf diesem PC sein"));
  fs::path path = platform::path_from_text(java_path);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return std::unexpected(core::fill_placeholder(core::tr("Eigenes Java nicht gefunden: {path}"), "{path}", java_path));
  return path;
}

// Letters, digits and "-" only. An empty component would name the runtime folder itself and
// let one runtime's marker and files mix with every other runtime's, so it is refused too.
bool is_runtime_component(std::string_view component) {
  if (component.empty()) return false;
  for (char c : component) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Looks up the target's runtime platform key, then the component, and takes the first build
// listed. An unknown platform, an unknown component or an empty build list all give the same
// message with both placeholders filled.
std::expected<RuntimeEntry, std::string> choose_build(const platform::TargetPlatform& target, const RuntimeList& list,
                                                      std::string_view component) {
  auto platform = list.find(std::string(target.runtime_platform));
  if (platform != list.end()) {
    auto builds = platform->second.find(std::string(component));
    if (builds != platform->second.end() && !builds->second.empty()) return builds->second.front();
  }
  auto text = core::fill_placeholder(core::tr("Java {component} gibt es nicht für {platform}"), "{component}", component);
  return std::unexpected(core::fill_placeholder(std::move(text), "{platform}", target.runtime_platform));
}

// A link may only point at something inside the runtime folder.
std::optional<fs::path> link_target(const fs::path& folder, const fs::path& link, std::string_view target) {
  // A backslash is refused outright, because it is a separator on one platform and a name
  // character on another. The target is resolved against the link's own folder: the link
  // folder/bin/java with the target ../lib/x is checked as folder/lib/x and passes, while ../../x
  // fails.
  if (target.empty()) return std::nullopt;
  fs::path relative = platform::path_from_text(target);
  if (relative.is_absolute() || target.find('\\') != std::string_view::npos) return std::nullopt;
  if (!is_inside(folder, link.parent_path() / relative)) return std::nullopt;
  return relative;
}

// True when a folder between the runtime folder and `path` is a link: nothing is placed
// through one, so no chain of links can carry a file out of the runtime.
bool passes_through_link(const fs::path& folder, const fs::path& path) {
  fs::path at = folder;
  // Only the folders between the runtime folder and the path are tested, not the path itself, and
  // they are tested on disk as they stand now: for folder/a/b/file the checks are folder/a, then
  // folder/a/b.
  for (const auto& piece : path.lexically_relative(folder).parent_path()) {
    at /= piece;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

}  // namespace

std::expected<RuntimeWork, std::string> lay_out_runtime(const platform::TargetPlatform& target, const fs::path& folder,
                                                        const RuntimeManifest& manifest) {
  RuntimeWork work;
  std::set<fs::path> targets;  // "a/b" and "a\b" are one file: one writer only
  for (const auto& [relative, entry] : manifest.files) {
    auto path = join_relative_path(target, folder, relative);
    // A relative path that join_relative_path refuses, or one that would go through an existing
    // link, is skipped silently rather than failing the layout.
    if (!path || passes_through_link(folder, *path)) continue;
    if (entry.type == "directory") {
      // Folders are made at once, during the layout, so a failure to make one stops the install
      // before any download starts.
      if (auto ec = core::create_folders(*path)) return std::unexpected(os_failure(*path, ec));
    } else if (entry.type == "file" && entry.downloads) {
      // The set is shared by files and links, so the first entry to claim a path keeps it, and a
      // link can never replace a downloaded file or the other way round.
      if (!targets.insert(*path).second) continue;
      const RawFile& raw = entry.downloads->raw;
      work.jobs.push_back(core::DownloadJob{raw.url, *path, raw.size,
                                            core::ExpectedHash{core::ExpectedHash::Algorithm::Sha1, raw.sha1}});
      // The path is only recorded here; the bit is added in finish_files, once the downloaded file
      // exists.
      if (target.executable_bits && entry.executable.value_or(false)) work.executables.push_back(*path);
    } else if (entry.type == "link" && target.links && entry.target) {
      // A link is kept only on targets that support links and only when link_target accepts its
      // target.
      if (auto points_to = link_target(folder, *path, *entry.target); points_to && targets.insert(*path).second)
        work.links.emplace_back(*path, *points_to);
    }
  }
  return work;
}

namespace {

// Must run after download_all: execute bits are added to files that now exist, and links are made
// and then checked against the real folder.
std::expected<void, std::string> finish_files(const fs::path& folder, const RuntimeWork& work) {
  for (const fs::path& path : work.executables) {
    std::error_code ec;
    // perm_options::add keeps the bits the file already has and only adds execute for owner, group
    // and others.
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) return std::unexpected(os_failure(path, ec));
  }
  std::error_code ec;
  for (const auto& [link, points_to] : work.links) {
    // A link that already points at the wanted target is left alone, so repeating an install does
    // not rewrite it.
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == points_to) continue;
    if (auto failed = core::create_folders(link.parent_path())) return std::unexpected(os_failure(link.parent_path(), failed));
    // Whatever already sits at the link's place is removed first, because create_symlink does not
    // replace an existing path.
    if (exists_at(link)) fs::remove(link, ec);
    if (fs::create_symlink(points_to, link, ec); ec) return std::unexpected(os_failure(link, ec));
  }
  // Each target was inside on its own, but links can lead through each other: followed for
  // real, every link must still end inside. Removing one can change where others lead, so
  // look again until nothing changes.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  // Example: a/up points to "..", which really is the folder; b points to "a/up/..", which as text
  // is folder/a. Followed for real it is the folder's parent, so b is removed. Each round ends
  // with removed false only when nothing was removed, and then the loop stops.
  for (bool removed = true; removed;) {
    removed = false;
    for (const auto& [link, points_to] : work.links) {
      if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
      auto real = fs::weakly_canonical(link, ec);
      // An error while resolving a link also removes that link; removed stays true once any
      // removal in the round has succeeded.
      if (ec || !is_inside(real_folder, real)) removed = fs::remove(link, ec) || removed;
    }
  }
  return {};
}

}  // namespace

fs::path runtime_dir() { return core::meta_dir() / "runtime"; }

fs::path runtime_javaw_path(const platform::TargetPlatform& target, std::string_view component) {
  fs::path folder = runtime_dir() / platform::path_from_text(component);
  // When the target's program path is refused, the runtime folder itself is returned in its place.
  return join_relative_path(target, folder, target.java_program).value_or(folder);
}

std::expected<fs::path, std::string> install_java(const platform::TargetPlatform& target, const core::Settings& settings,
                                                  const VersionJson& vanilla, const ProgressReporter& progress,
                                                  bool verify) {
  // A non-blank configured path takes over completely: no list is read and nothing is downloaded.
  if (auto java_path = trim(settings.java_path); !java_path.empty()) return own_java(java_path);

  // A version document without javaVersion uses default_runtime_component.
  std::string component = vanilla.javaVersion ? vanilla.javaVersion->component : std::string(default_runtime_component);
  // The component becomes a folder name under runtime_dir, so it is checked before any path is
  // built from it.
  if (!is_runtime_component(component)) return std::unexpected(core::tr("Ungültige Java-Version"));
  const fs::path folder = runtime_dir() / platform::path_from_text(component);
  const fs::path marker = folder / platform::path_from_text(runtime_marker_name);
  const fs::path java = runtime_javaw_path(target, component);

  // The list is read through the cache file meta/runtime/all.json.
  auto list = get_json_cached_as<RuntimeList>(runtime_list_url, runtime_dir() / "all.json", {}, read_runtime_list);
  if (!list) {
    // Offline with a runtime on disk: it is used as it is.
    if (exists_at(java)) return java;
    return std::unexpected(std::move(list.error()));
  }
  auto build = choose_build(target, *list, component);
  if (!build) return std::unexpected(std::move(build.error()));

  // Fast path: the marker's trimmed text must equal the chosen build's name, and the program must
  // exist. A different build in the list, a missing or unreadable marker, or verify all lead to
  // the full pass.
  if (!verify && trim(read_marker(marker)) == build->version.name && exists_at(java)) return java;

  const ManifestRef& ref = build->manifest;
  // The manifest download is checked against the sha1 and size that the list gives for it.
  auto manifest = get_json_as<RuntimeManifest>(ref.url, DocumentCheck{ref.sha1, ref.size}, read_runtime_manifest);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  auto work = lay_out_runtime(target, folder, *manifest);
  if (!work) return std::unexpected(std::move(work.error()));
  if (auto fetched = core::download_all(std::move(work->jobs), "Java", download_progress(progress), verify); !fetched)
    return std::unexpected(std::move(fetched.error()));
  // finish_files runs only after every download has succeeded, because it changes files that must
  // already be in place.
  if (auto finished = finish_files(folder, *work); !finished) return std::unexpected(std::move(finished.error()));

  // The marker is written only after the downloads and links succeeded, so any earlier failure
  // leaves the marker as it was.
  if (auto ec = core::write_file_replace(marker, build->version.name); !ec)
    return std::unexpected(core::os_error_text(ec.error()));
  // Checked last, because the manifest decides which files exist, and it might not hold the
  // program at all.
  if (!exists_at(java)) return std::unexpected(core::tr("Java wurde geladen, aber javaw.exe fehlt"));
  return java;
}

}  // namespace kav::install
