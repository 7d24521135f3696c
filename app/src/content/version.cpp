#include "content/version.h"

#include <algorithm>

namespace kav::core::strict {

const Table<content::VersionFile>& Record<content::VersionFile>::table() {
  using content::VersionFile;
  static const Table<VersionFile> t{"VersionFile",
                                    {
                                        required("url", &VersionFile::url),
                                        required("filename", &VersionFile::filename),
                                        required("hashes", &VersionFile::hashes),
                                        optional("primary", &VersionFile::primary),
                                        required("size", &VersionFile::size),
                                    }};
  return t;
}

const Table<content::Dependency>& Record<content::Dependency>::table() {
  using content::Dependency;
  static const Table<Dependency> t{"Dependency",
                                   {
                                       optional("version_id", &Dependency::version_id),
                                       optional("project_id", &Dependency::project_id),
                                       required("dependency_type", &Dependency::dependency_type),
                                   }};
  return t;
}

const Table<content::Version>& Record<content::Version>::table() {
  using content::Version;
  static const Table<Version> t{"Version",
                                {
                                    required("id", &Version::id),
                                    required("project_id", &Version::project_id),
                                    required("version_number", &Version::version_number),
                                    optional("version_type", &Version::version_type),
                                    required("files", &Version::files),
                                    optional("dependencies", &Version::dependencies),
                                    optional("game_versions", &Version::game_versions),
                                }};
  return t;
}

}  // namespace kav::core::strict

namespace kav::content {
namespace {

// A reply body read under the JSON limit and then strictly as records of type T.
template <class T>
std::expected<T, std::string> read_records(core::HttpResponse& response) {
  auto body = core::read_body_limited(response, core::json_body_limit);
  if (!body) return std::unexpected(std::move(body.error()));
  auto records = core::strict::read_text<T>(*body);
  if (!records) return std::unexpected(core::unreadable_message(response.url(), records.error()));
  return std::move(*records);
}

template <class T>
std::expected<T, std::string> get_records(std::string_view url) {
  auto response = core::get_ok(url);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_records<T>(*response);
}

}  // namespace

std::expected<std::map<std::string, Version>, std::string> read_version_map(core::HttpResponse& response) {
  return read_records<std::map<std::string, Version>>(response);
}

std::expected<std::vector<Version>, std::string> get_json_versions(std::string_view url) {
  return get_records<std::vector<Version>>(url);
}

std::expected<Version, std::string> get_json_version(std::string_view url) { return get_records<Version>(url); }

std::optional<Version> pick_version(const std::vector<Version>& versions) {
  if (versions.empty()) return std::nullopt;
  auto release = std::find_if(versions.begin(), versions.end(), [](const Version& v) { return v.version_type == "release"; });
  return release != versions.end() ? *release : versions.front();
}

std::string family_prefix(std::string_view mc) {
  const auto first_dot = mc.find('.');
  if (first_dot == std::string_view::npos) return std::string(mc) + ".";
  const std::string_view major = mc.substr(0, first_dot);
  if (major != "1") return std::string(major) + ".";
  std::string_view minor = mc.substr(first_dot + 1);
  if (const auto next_dot = minor.find('.'); next_dot != std::string_view::npos) minor = minor.substr(0, next_dot);
  return "1." + std::string(minor);
}

std::vector<Version> versions_for_family(const std::vector<Version>& versions, std::string_view prefix) {
  std::vector<Version> out;
  for (const auto& version : versions) {
    if (std::any_of(version.game_versions.begin(), version.game_versions.end(),
                    [&](const std::string& game) { return game.starts_with(prefix); }))
      out.push_back(version);
  }
  return out;
}

std::optional<VersionFile> primary_file(const Version& version) {
  if (version.files.empty()) return std::nullopt;
  auto primary = std::find_if(version.files.begin(), version.files.end(), [](const VersionFile& f) { return f.primary; });
  return primary != version.files.end() ? *primary : version.files.front();
}

std::optional<core::ExpectedHash> file_digest(const VersionFile& file) {
  if (auto it = file.hashes.find("sha512"); it != file.hashes.end())
    return core::ExpectedHash{core::ExpectedHash::Algorithm::Sha512, it->second};
  if (auto it = file.hashes.find("sha1"); it != file.hashes.end())
    return core::ExpectedHash{core::ExpectedHash::Algorithm::Sha1, it->second};
  return std::nullopt;
}

}  // namespace kav::content
