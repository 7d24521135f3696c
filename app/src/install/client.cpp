/*
 * Makes an instance ready for the client by checking the version name, letting an existing record
 * answer when the flags allow it, then looking up the release in the catalog, finding the Fabric
 * loader and API, and downloading both jars into the mods folder only where needed. After that it
 * removes other copies and writes the record. The helpers in the anonymous namespace each turn one
 * step into a translated message on failure, and install_client calls them in that order. The
 * record is rewritten only after both jars and the cleanup are done, so a failed install leaves
 * the previous record as it was.
 */
#include "install/client.h"

#include <algorithm>
#include <system_error>

#include "core/catalog.h"
#include "core/download.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/fabric.h"
#include "install/services.h"
#include "platform/native_path.h"

namespace kav::install {
namespace {

namespace fs = std::filesystem;

// The release for `mc`. Empty (with no message) when an existing record may answer instead.
struct ReleaseLookup {
  std::optional<core::Release> release;
  std::string error;
};

// A catalog that cannot be loaded passes on its own message. A catalog without `mc` gives a
// message too. In both cases `release` stays empty, and install_client decides whether an existing
// record answers instead.
ReleaseLookup find_catalog_release(std::string_view mc) {
  auto catalog = core::load_catalog();
  if (!catalog) return {std::nullopt, std::move(catalog.error())};
  if (const core::Release* release = core::find_release(catalog->releases, mc)) return {*release, {}};
  return {std::nullopt, core::fill_placeholder(core::tr("Kavelnor gibt es nicht für Minecraft {mc}"), "{mc}", mc)};
}

// The jar is fetched only when it is missing or differs in size or digest from what is expected,
// whatever `verify` said: a damaged jar must never be started.
std::expected<void, std::string> ensure_jar(const core::DownloadJob& job, std::string_view failure_template) {
  // A jar that already passes the check is left untouched, so a repeated install with intact files
  // downloads nothing.
  if (core::file_is_current(job, true)) return {};
  if (auto done = core::download_file(job); !done)
    return std::unexpected(core::fill_placeholder(core::tr(failure_template), "{error}", done.error()));
  return {};
}

// The file name comes from the catalog entry, which install_client has already checked with
// is_safe_file_name before this runs. The SHA-256 comes from the same entry.
core::DownloadJob client_job(const core::Release& release, const fs::path& mods) {
  return {vendor_download_url(release.file), mods / platform::path_from_text(release.file), release.size,
          core::ExpectedHash{core::ExpectedHash::Algorithm::Sha256, release.sha256}};
}

core::DownloadJob fabric_api_job(const FabricApiChoice& choice, const fs::path& mods) {
  return {choice.url, mods / platform::path_from_text(choice.filename), choice.size, choice.hash};
}

std::expected<void, std::string> write_record(const Installed& record) {
  // The record sits in the instance folder, not in the mods folder beside the jars.
  const fs::path path = core::instance_dir(record.mc) / platform::path_from_text(instance_record_name);
  // Through a temporary file: a crash mid-write must not turn a working instance into one that
  // no longer lists.
  if (auto written = core::write_file_replace(path, installed_file_text(record)); !written) {
    std::string message = core::fill_placeholder(core::tr("{path} nicht schreibbar: {error}"), "{path}", platform::path_text(path));
    return std::unexpected(core::fill_placeholder(std::move(message), "{error}", core::os_error_text(written.error())));
  }
  return {};
}

}  // namespace

// Prefixes and suffixes are matched without regard to case, but the kept file must match its name
// exactly. With client_file "kavelnor-1.2.jar", both "Kavelnor-1.1.jar.disabled" and
// "KAVELNOR-1.2.jar" are removed.
void remove_older_jars(const fs::path& mods, std::string_view client_file, std::string_view api_file) {
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  // An unreadable folder means nothing is removed and no error is reported.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing stops the sweep, and the remaining entries stay.
    if (ec) return;
    const std::string name = platform::path_text(it->path().filename());
    const std::string lower = core::ascii_lower(name);
    if (!lower.ends_with(".jar") && !lower.ends_with(".jar.disabled")) continue;
    std::string_view keep;
    if (lower.starts_with("kavelnor-"))
      keep = client_file;
    else if (lower.starts_with("fabric-api-"))
      keep = api_file;
    else
      continue;
    if (name == keep) continue;
    // Only files go; a folder that happens to carry such a name is left alone.
    std::error_code status_error;
    // symlink_status does not follow links, so a link to a folder is not treated as a folder here,
    // and fs::remove deletes the link itself.
    if (fs::is_directory(it->symlink_status(status_error))) continue;
    std::error_code remove_error;
    fs::remove(it->path(), remove_error);
  }
}

std::expected<Installed, std::string> install_client(const ProgressReporter& progress, std::string_view mc, bool refresh,
                                                     bool verify) {
  if (!check_version_id(mc)) return std::unexpected(core::tr("Ungültige Version"));

  const std::optional<Installed> existing = read_installed(mc);
  // With refresh and verify both false and a readable record present, the record is returned
  // without touching the catalog or the network.
  if (!refresh && !verify && existing) return *existing;

  progress(core::tr("Versionen prüfen"), 0, 1);
  ReleaseLookup lookup = find_catalog_release(mc);
  if (!lookup.release) {
    // Here an existing record still answers with refresh true, for example when the catalog cannot
    // be loaded; only verify rules it out.
    if (existing && !verify) return *existing;
    return std::unexpected(std::move(lookup.error));
  }
  const core::Release& release = *lookup.release;
  // The file name becomes a path component under the mods folder and a part of the download URL.
  if (!core::is_safe_file_name(release.file)) return std::unexpected(core::tr("Ungültiger Dateiname in versions.json"));

  // From here on every failure ends the install; the old record is no fallback any more.
  auto loader = find_fabric_loader(mc);
  if (!loader) return std::unexpected(std::move(loader.error()));
  auto api = find_fabric_api(mc);
  if (!api) return std::unexpected(std::move(api.error()));

  const fs::path mods = core::mods_dir(mc);
  if (auto failed = core::create_folders(mods))
    return std::unexpected(platform::path_text(mods) + ": " + core::os_error_text(failed));

  // The three progress calls report 0/2, 1/2 and 2/2 across the two jars.
  progress("Kavelnor", 0, 2);
  if (auto done = ensure_jar(client_job(release, mods), "Kavelnor-Download: {error}"); !done)
    return std::unexpected(std::move(done.error()));

  progress("Fabric API", 1, 2);
  if (auto done = ensure_jar(fabric_api_job(*api, mods), "Fabric-API-Download: {error}"); !done)
    return std::unexpected(std::move(done.error()));
  progress("Fabric API", 2, 2);

  // Runs only after both downloads have succeeded, so a failed download keeps the older copies in
  // place.
  remove_older_jars(mods, release.file, api->filename);

  Installed record{std::string(mc), release.version, release.file, *loader, api->version_number, api->filename, release.java};
  if (auto written = write_record(record); !written) return std::unexpected(std::move(written.error()));
  return record;
}

}  // namespace kav::install
