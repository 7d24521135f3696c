/*
 * Gives the strict JSON reader field tables for the runtime list and for a runtime manifest, plus
 * the two functions that read whole texts into them. A runtime entry ties a manifest reference (a
 * URL with an optional sha1 and size) to a version name. A manifest file entry requires only a
 * type; its downloads, executable flag and link target are each optional, and lay_out_runtime
 * decides by the type which of them it uses.
 */
#include "install/direct/runtime_docs.h"

#include "core/strict_json.h"

namespace strict = kav::core::strict;
using namespace kav::install;

template <>
struct strict::Record<ManifestRef> {
  static const Table<ManifestRef>& table() {
    // sha1 and size may be absent; install_java passes them as the check on the manifest download
    // either way.
    static const Table<ManifestRef> t{"ManifestRef",
                                      {required("url", &ManifestRef::url), optional("sha1", &ManifestRef::sha1),
                                       optional("size", &ManifestRef::size)}};
    return t;
  }
};

template <>
struct strict::Record<RuntimeVersion> {
  static const Table<RuntimeVersion>& table() {
    // The name is what the runtime marker stores and what the fast path in install_java compares
    // against.
    static const Table<RuntimeVersion> t{"RuntimeVersion", {required("name", &RuntimeVersion::name)}};
    return t;
  }
};

template <>
struct strict::Record<RuntimeEntry> {
  static const Table<RuntimeEntry>& table() {
    static const Table<RuntimeEntry> t{
        "RuntimeEntry", {required("manifest", &RuntimeEntry::manifest), required("version", &RuntimeEntry::version)}};
    return t;
  }
};

template <>
struct strict::Record<RawFile> {
  static const Table<RawFile>& table() {
    static const Table<RawFile> t{"RawFile",
                                  {required("url", &RawFile::url), required("sha1", &RawFile::sha1),
                                   required("size", &RawFile::size)}};
    return t;
  }
};

template <>
struct strict::Record<RuntimeDownloads> {
  static const Table<RuntimeDownloads>& table() {
    static const Table<RuntimeDownloads> t{"RuntimeDownloads", {required("raw", &RuntimeDownloads::raw)}};
    return t;
  }
};

template <>
struct strict::Record<RuntimeFile> {
  static const Table<RuntimeFile>& table() {
    static const Table<RuntimeFile> t{"RuntimeFile",
                                      {required("type", &RuntimeFile::type), optional("downloads", &RuntimeFile::downloads),
                                       optional("executable", &RuntimeFile::executable),
                                       optional("target", &RuntimeFile::target)}};
    return t;
  }
};

template <>
struct strict::Record<RuntimeManifest> {
  static const Table<RuntimeManifest>& table() {
    static const Table<RuntimeManifest> t{"RuntimeManifest", {required("files", &RuntimeManifest::files)}};
    return t;
  }
};

namespace kav::install {

std::expected<RuntimeList, std::string> read_runtime_list(std::string_view text) {
  // As choose_build reads it, RuntimeList is keyed by runtime platform and then by component, and
  // holds RuntimeEntry records.
  return strict::read_text<RuntimeList>(text);
}

std::expected<RuntimeManifest, std::string> read_runtime_manifest(std::string_view text) {
  return strict::read_text<RuntimeManifest>(text);
}

}  // namespace kav::install
