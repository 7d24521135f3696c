// Fake vendor, Fabric meta and Modrinth services for the browser tests: one HTTPS server on
// loopback answering for every service host, with a catalog and news signed by a key made now.
// It prints one JSON line {port, hosts, ca, key} (ca: a PEM file it wrote) and serves until its
// standard input closes.
//
// The cape service knows one player, whose session file comes in the JSON line as "cape_session";
// lines on standard input steer it ("cape expire", "cape approve").
//
// The catalog offers 1.21.1, 1.21.11 and 26.1; the client mod downloads slowly enough that a test
// can watch the progress; the news hold one item whose title looks like markup, and a launcher
// offer of version 2.10.0. Modrinth answers searches and serves a mod with a dependency and an update.
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "build_config.h"
#include "core/json.h"
#include "fakes/cape_service.h"
#include "fakes/fake_server.h"
#include "fakes/minisign.h"
#include "fakes/test_ca.h"
#include "testkit.h"

namespace {

using kav::Json;
using kav::test::FakeReply;
using kav::test::FakeRequest;
using kav::test::hex_digest;

struct Release {
  std::string mc;
  std::string version;
  unsigned java;
};

}  // namespace

int main() {
  const std::string vendor = std::string("https://") + kav::build::vendor_host;
  kav::test::SigningKey key;
  kav::test::FakeServer server;

  const Release releases[] = {{"1.21.11", "2.0", 21}, {"1.21.1", "2.0", 21}, {"26.1", "2.0", 25}};
  Json catalog = Json::array();
  for (const Release& r : releases) {
    const std::string file = "kavelnor-" + r.version + "+" + r.mc + ".jar";
    const std::string jar = "client mod " + r.version + " for " + r.mc;
    catalog.push_back(Json{{"mc", r.mc}, {"version", r.version}, {"file", file},
                           {"sha256", hex_digest(EVP_sha256(), jar)}, {"size", jar.size()}, {"java", r.java}});
    // Slow on purpose: the page shows every stage while it waits.
    server.get(vendor + "/download/" + file, [jar](const FakeRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      return FakeReply::bytes(jar);
    });
    server.get("https://meta.fabricmc.net/v2/versions/loader/" + r.mc,
               FakeReply::json_text(R"([{"loader": {"version": "0.16.14", "stable": true}}])"));
    const std::string api = "fabric api 0.120.0 for " + r.mc;
    const std::string api_file = "fabric-api-0.120.0+" + r.mc + ".jar";
    const std::string api_url = "https://cdn.modrinth.com/data/P7dR8mSH/versions/v" + r.mc + "/" + api_file;
    server.get(api_url, [api](const FakeRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      return FakeReply::bytes(api);
    });
  }
  // The Fabric API list answers by the version the request asks for.
  server.get("https://api.modrinth.com/v2/project/P7dR8mSH/version", [&](const FakeRequest& q) {
    std::string mc;
    auto gv = q.param("game_versions");
    for (const Release& r : releases)
      if (gv && gv->find('"' + r.mc + '"') != std::string::npos) mc = r.mc;
    if (mc.empty()) return FakeReply::json(Json::array());
    const std::string api = "fabric api 0.120.0 for " + mc;
    const std::string api_file = "fabric-api-0.120.0+" + mc + ".jar";
    return FakeReply::json(Json::array({Json{
        {"version_number", "0.120.0+" + mc},
        {"version_type", "release"},
        {"game_versions", Json::array({mc})},
        {"files", Json::array({Json{{"url", "https://cdn.modrinth.com/data/P7dR8mSH/versions/v" + mc + "/" + api_file},
                                    {"filename", api_file},
                                    {"primary", true},
                                    {"size", api.size()},
                                    {"hashes", {{"sha512", hex_digest(EVP_sha512(), api)}, {"sha1", hex_digest(EVP_sha1(), api)}}}}})}}}));
  });

  // Modrinth content for the Mods & Packs page: 30 mods in pages of the command's size (a search for
  // "slow" answers late), two shaders, and "Tiny Mod" 1.0.0 that needs "Lib Mod" and has a newer 2.0.0.
  struct ModFile {
    std::string project, version_id, number, name, bytes;
  };
  const ModFile tiny1{"TinyMod1", "tiny-v1", "1.0.0", "tiny-1.0.0.jar", "tiny mod one"};
  const ModFile tiny2{"TinyMod1", "tiny-v2", "2.0.0", "tiny-2.0.0.jar", "tiny mod two"};
  const ModFile lib1{"LibMod01", "lib-v1", "1.0.0", "lib-1.0.0.jar", "library mod"};
  auto version_json = [](const ModFile& f, bool needs_lib) {
    Json deps = Json::array();
    if (needs_lib) deps.push_back(Json{{"project_id", "LibMod01"}, {"dependency_type", "required"}});
    return Json{{"id", f.version_id}, {"project_id", f.project}, {"version_number", f.number}, {"version_type", "release"},
                {"game_versions", Json::array({"1.21.11", "1.21.1", "26.1"})}, {"loaders", Json::array({"fabric"})},
                {"dependencies", deps},
                {"files", Json::array({Json{{"url", "https://cdn.modrinth.com/data/" + f.project + "/versions/" + f.version_id + "/" + f.name},
                                            {"filename", f.name}, {"primary", true}, {"size", f.bytes.size()},
                                            {"hashes", {{"sha1", hex_digest(EVP_sha1(), f.bytes)}, {"sha512", hex_digest(EVP_sha512(), f.bytes)}}}}})}};
  };
  for (const ModFile* f : {&tiny1, &tiny2, &lib1})
    server.get("https://cdn.modrinth.com/data/" + f->project + "/versions/" + f->version_id + "/" + f->name, FakeReply::bytes(f->bytes));
  // Tiny Mod 2.0.0 comes out once the launcher has first asked for updates, so the first install
  // takes 1.0.0 and the update then finds 2.0.0 in the project's list too.
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.get("https://api.modrinth.com/v2/project/TinyMod1/version", [=](const FakeRequest&) {
    if (*released) return FakeReply::json(Json::array({version_json(tiny2, true), version_json(tiny1, true)}));
    return FakeReply::json(Json::array({version_json(tiny1, true)}));
  });
  server.get("https://api.modrinth.com/v2/project/LibMod01/version", FakeReply::json(Json::array({version_json(lib1, false)})));
  server.get("https://api.modrinth.com/v2/version/tiny-v2", FakeReply::json(version_json(tiny2, true)));
  server.get("https://api.modrinth.com/v2/project/TinyMod1", FakeReply::json(Json{{"id", "TinyMod1"}, {"title", "Tiny Mod"}}));
  server.get("https://api.modrinth.com/v2/project/LibMod01", FakeReply::json(Json{{"id", "LibMod01"}, {"title", "Lib Mod"}}));
  server.get("https://api.modrinth.com/v2/projects", FakeReply::json(Json::array({Json{{"id", "TinyMod1"}, {"title", "Tiny Mod"}},
                                                                                   Json{{"id", "LibMod01"}, {"title", "Lib Mod"}}})));
  // Digest lookups: what a file is, and the newest version for it (Tiny Mod 1.0.0 -> 2.0.0).
  auto by_digest = [=](bool update) {
    return [=](const FakeRequest& q) {
      if (update) *released = true;
      Json body = Json::parse(q.body, nullptr, false);
      Json out = Json::object();
      if (!body.is_object() || !body["hashes"].is_array()) return FakeReply::json(out);
      for (const Json& h : body["hashes"]) {
        for (const ModFile* f : {&tiny1, &tiny2, &lib1}) {
          if (h != hex_digest(EVP_sha1(), f->bytes)) continue;
          const ModFile& v = update && f->project == "TinyMod1" ? tiny2 : *f;
          out[h.get<std::string>()] = version_json(v, v.project == "TinyMod1");
        }
      }
      return FakeReply::json(out);
    };
  };
  server.post("https://api.modrinth.com/v2/version_files", by_digest(false));
  server.post("https://api.modrinth.com/v2/version_files/update", by_digest(true));
  server.get("https://api.modrinth.com/v2/search", [](const FakeRequest& q) {
    const std::string query = q.param("query").value_or("");
    const std::string facets = q.param("facets").value_or("");
    const int offset = std::atoi(q.param("offset").value_or("0").c_str());
    const int limit = std::atoi(q.param("limit").value_or("24").c_str());
    const bool shader = facets.find("shader") != std::string::npos;
    if (query == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int total = shader ? 2 : 30;
    Json hits = Json::array();
    for (int i = offset; i < total && i < offset + limit; ++i) {
      std::string id = "Proj" + std::to_string(100 + i);
      std::string title = (shader ? "Shader " : query == "slow" ? "Slow " : "Mod ") + std::to_string(i);
      if (!shader && i == 0) id = "TinyMod1", title = "Tiny Mod";
      if (!shader && i == 1) id = "P7dR8mSH", title = "Fabric API";
      if (!shader && i == 2) title = "<img src=x onerror=\"window.__pwned=1\">Evil & Co";
      hits.push_back(Json{{"project_id", id}, {"slug", "slug-" + std::to_string(i)}, {"title", title},
                          {"description", "A mod that does thing number " + std::to_string(i) + "."},
                          {"downloads", 1234567 - i}, {"follows", 4321 + i}, {"author", "Author" + std::to_string(i)}});
    }
    return FakeReply::json(Json{{"hits", hits}, {"total_hits", total}, {"offset", offset}, {"limit", limit}});
  });

  const std::string catalog_text = kav::to_text(catalog);
  server.get(vendor + "/download/versions.json", FakeReply::json_text(catalog_text));
  server.get(vendor + "/download/versions.json.minisig", FakeReply::text(key.sign_document(catalog_text, "versions.json", 1)));

  Json news{{"news", Json::array({Json{{"title", "<img src=x onerror=\"window.__pwned=1\">Sale & more"},
                                         {"date", "2026-12-01"},
                                         {"text", "<b>not bold</b>"},
                                         {"i18n", Json::object()}}})},
            {"launcher", Json{{"version", "2.10.0"}, {"url", vendor + "/download/Kavelnor-Launcher-Setup-2.10.0.exe"}}}};
  const std::string news_text = news.dump();
  server.get(vendor + "/launcher/news.json", FakeReply::json_text(news_text));
  server.get(vendor + "/launcher/news.json.minisig", FakeReply::text(key.sign_document(news_text, "news.json", 1)));

  kav::test::FakeCapeService capes(server, vendor);

  kav::test::TempDir dir;
  const auto ca_path = dir.path() / "ca.pem";
  std::ofstream(ca_path) << kav::test::TestCa::shared().pem();

  Json hosts = Json::array({kav::build::vendor_host, "meta.fabricmc.net", "api.modrinth.com", "cdn.modrinth.com"});
  std::cout << Json{{"port", server.port()}, {"hosts", hosts}, {"ca", kav::platform::path_text(ca_path)}, {"key", key.public_key()},
               {"cape_session", kav::test::FakeCapeService::session_file(vendor, 4102444800000LL)}}.dump()
            << std::endl;
  // Serve until the test closes our standard input; each line is a command for a fake.
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("cape ", 0) == 0) capes.control(line.substr(5));
  }
  return 0;
}
