#include "core/catalog.h"

#include "build_config.h"
#include "core/i18n.h"
#include "core/signed.h"
#include "core/strict_json.h"

namespace kav::core {

template <>
struct strict::Record<Release> {
  static const Table<Release>& table() {
    static const Table<Release> t{"Release",
                                  {required("mc", &Release::mc), required("version", &Release::version),
                                   required("file", &Release::file), required("sha256", &Release::sha256),
                                   required("size", &Release::size), optional("java", &Release::java)}};
    return t;
  }
};

std::string catalog_url() { return std::string("https://") + build::vendor_host + "/download/versions.json"; }

std::expected<std::vector<Release>, std::string> read_catalog(std::string_view bytes) {
  return strict::read_text<std::vector<Release>>(bytes);
}

std::expected<Catalog, std::string> load_catalog() {
  auto document = fetch_signed(catalog_url(), "versions.json");
  if (!document) return std::unexpected(document.error());
  auto releases = read_catalog(document->bytes);
  if (!releases) return std::unexpected(fill_placeholder(tr("versions.json unlesbar: {error}"), "{error}", releases.error()));
  return Catalog{std::move(*releases), document->from_cache};
}

const Release* find_release(const std::vector<Release>& releases, std::string_view mc) {
  for (const auto& release : releases) {
    if (release.mc == mc) return &release;
  }
  return nullptr;
}

OrderedJson release_json(const Release& release) {
  OrderedJson j;
  j["mc"] = release.mc;
  j["version"] = release.version;
  j["file"] = release.file;
  j["sha256"] = release.sha256;
  j["size"] = release.size;
  j["java"] = release.java;
  return j;
}

}  // namespace kav::core
