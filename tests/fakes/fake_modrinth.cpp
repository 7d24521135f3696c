#include "fakes/fake_modrinth.h"

#include <openssl/evp.h>

#include <algorithm>

#include "testkit.h"

namespace kav::test {
namespace {

bool holds_any(const std::vector<std::string>& have, const Json& wanted) {
  if (!wanted.is_array()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const Json& w) {
    return w.is_string() && std::find(have.begin(), have.end(), w.get<std::string>()) != have.end();
  });
}

Json parse_param(const FakeRequest& request, std::string_view name) {
  auto value = request.param(name);
  if (!value) return nullptr;
  return Json::parse(*value, nullptr, false);
}

}  // namespace

std::string FakeModrinth::file_url(const ModrinthVersion& version, const ModrinthFile& file) {
  if (!file.url.empty()) return file.url;
  return "https://cdn.modrinth.com/data/" + version.project_id + "/versions/" + version.id + "/" + file.filename;
}

Json FakeModrinth::version_json(const ModrinthVersion& version) {
  Json files = Json::array();
  for (const auto& file : version.files) {
    Json hashes = Json::object();
    if (file.sha512) hashes["sha512"] = hex_digest(EVP_sha512(), file.bytes);
    if (file.sha1) hashes["sha1"] = hex_digest(EVP_sha1(), file.bytes);
    files.push_back({{"url", file_url(version, file)},
                     {"filename", file.filename},
                     {"hashes", hashes},
                     {"primary", file.primary},
                     {"size", file.bytes.size()}});
  }
  return Json{{"id", version.id},
              {"project_id", version.project_id},
              {"version_number", version.version_number},
              {"version_type", version.version_type},
              {"game_versions", version.game_versions},
              {"loaders", version.loaders},
              {"files", files},
              {"dependencies", version.dependencies}};
}

FakeModrinth::FakeModrinth(FakeServer& server) : server_(server) {
  server_.get(modrinth_api + "/project/*", [this](const FakeRequest& r) {
    std::string rest = r.path.substr(std::string("/v2/project/").size());
    const bool list = rest.ends_with("/version");
    if (list) rest.resize(rest.size() - std::string("/version").size());
    const ModrinthProject* p = project(rest);
    if (!p) return FakeReply::status_only(404);
    if (!list) {
      return FakeReply::json({{"id", p->id},
                              {"slug", p->slug},
                              {"title", p->title},
                              {"icon_url", p->icon_url ? Json(*p->icon_url) : Json(nullptr)}});
    }
    Json out = Json::array();
    for (const Stored* v : versions_of(p->id, parse_param(r, "loaders"), parse_param(r, "game_versions")))
      out.push_back(v->json);
    return FakeReply::json(out);
  });
  server_.get(modrinth_api + "/version/*", [this](const FakeRequest& r) {
    const std::string id = r.path.substr(std::string("/v2/version/").size());
    for (const auto& v : versions_) {
      if (v.id == id) return FakeReply::json(v.json);
    }
    return FakeReply::status_only(404);
  });
  server_.get(modrinth_api + "/projects", [this](const FakeRequest& r) {
    Json out = Json::array();
    const Json ids = parse_param(r, "ids");
    for (const auto& p : projects_) {
      if (holds_any({p.id}, ids))
        out.push_back({{"id", p.id}, {"title", p.title}, {"icon_url", p.icon_url ? Json(*p.icon_url) : Json(nullptr)}});
    }
    return FakeReply::json(out);
  });
  server_.post(modrinth_api + "/version_files", [this](const FakeRequest& r) {
    const Json body = Json::parse(r.body);
    Json out = Json::object();
    for (const auto& hash : body.at("hashes")) {
      for (const auto& v : versions_) {
        if (std::find(v.sha1s.begin(), v.sha1s.end(), hash) != v.sha1s.end()) out[hash.get<std::string>()] = v.json;
      }
    }
    return FakeReply::json(out);
  });
  server_.post(modrinth_api + "/version_files/update", [this](const FakeRequest& r) {
    const Json body = Json::parse(r.body);
    Json out = Json::object();
    for (const auto& hash : body.at("hashes")) {
      for (const auto& v : versions_) {
        if (std::find(v.sha1s.begin(), v.sha1s.end(), hash) == v.sha1s.end()) continue;
        auto fitting = versions_of(v.project_id, body.at("loaders"), body.at("game_versions"));
        if (!fitting.empty()) out[hash.get<std::string>()] = fitting.front()->json;
      }
    }
    return FakeReply::json(out);
  });
}

void FakeModrinth::add_project(ModrinthProject project) { projects_.push_back(std::move(project)); }

void FakeModrinth::add_version(ModrinthVersion version) {
  Stored stored{version.id, version.project_id, version.loaders, version.game_versions, version_json(version), {}};
  for (auto& file : version.files) {
    stored.sha1s.push_back(hex_digest(EVP_sha1(), file.bytes));
    const std::string url = file_url(version, file);
    if (url.starts_with("https://cdn.modrinth.com/")) server_.get(url, FakeReply::bytes(std::move(file.bytes)));
  }
  versions_.push_back(std::move(stored));
}

const ModrinthProject* FakeModrinth::project(const std::string& id_or_slug) const {
  for (const auto& p : projects_) {
    if (p.id == id_or_slug || p.slug == id_or_slug) return &p;
  }
  return nullptr;
}

// Newest first, as Modrinth lists them.
std::vector<const FakeModrinth::Stored*> FakeModrinth::versions_of(const std::string& project_id, const Json& loaders,
                                                                   const Json& game_versions) const {
  std::vector<const Stored*> out;
  for (auto it = versions_.rbegin(); it != versions_.rend(); ++it) {
    if (it->project_id == project_id && holds_any(it->loaders, loaders) && holds_any(it->game_versions, game_versions))
      out.push_back(&*it);
  }
  return out;
}

Json required_project(const std::string& project_id) {
  return {{"project_id", project_id}, {"version_id", nullptr}, {"dependency_type", "required"}};
}

Json required_version(const std::string& version_id) {
  return {{"project_id", nullptr}, {"version_id", version_id}, {"dependency_type", "required"}};
}

}  // namespace kav::test
