#include "fakes/mojang_world.h"

#include <openssl/evp.h>

#include <fstream>

#include "fakes/fake_server.h"
#include "testkit.h"

namespace kav::test {
namespace {

std::string filler(std::string_view seed, std::size_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += std::string(seed) + ";";
  out.resize(size);
  return out;
}

std::string maven(std::string_view group, std::string_view artifact, std::string_view version) {
  std::string g(group);
  for (char& c : g) {
    if (c == '.') c = '/';
  }
  return g + "/" + std::string(artifact) + "/" + std::string(version) + "/" + std::string(artifact) + "-" +
         std::string(version) + ".jar";
}

}  // namespace

std::string sha1_hex(std::string_view data) { return hex_digest(EVP_sha1(), data); }

std::string MojangWorld::manifest_url() { return "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"; }
std::string MojangWorld::version_url() const {
  return "https://piston-meta.mojang.com/v1/packages/version/" + options.mc + ".json";
}
std::string MojangWorld::profile_url() const {
  return "https://meta.fabricmc.net/v2/versions/loader/" + options.mc + "/" + options.loader + "/profile/json";
}
std::string MojangWorld::asset_index_url() const {
  return "https://piston-meta.mojang.com/v1/packages/index/" + options.asset_index_id + ".json";
}
std::string MojangWorld::runtime_manifest_url(std::string_view platform) const {
  return "https://piston-meta.mojang.com/v1/packages/runtime/" + std::string(platform) + "/manifest.json";
}
std::string MojangWorld::client_url() const { return "https://piston-data.mojang.com/v1/objects/client/client.jar"; }

std::vector<std::string> MojangWorld::hosts() {
  return {"piston-meta.mojang.com",  "piston-data.mojang.com",           "launchermeta.mojang.com",
          "libraries.minecraft.net", "resources.download.minecraft.net", "meta.fabricmc.net",
          "maven.fabricmc.net"};
}

MojangWorld::MojangWorld(Options opts) : options(std::move(opts)) {
  const auto& o = options;
  auto add_file = [&](const std::string& url, const std::string& body) {
    files[url] = body;
    return Json{{"url", url}, {"sha1", sha1_hex(body)}, {"size", body.size()}};
  };

  // Client jar.
  Json client = add_file(client_url(), filler("client " + o.mc, o.file_size * 4));

  // Libraries: fixed ones that show the selection rules, then generated ones.
  Json libraries = Json::array();
  auto add_library = [&](const std::string& name, const std::string& group, const std::string& artifact,
                         const std::string& version, Json rules = nullptr) {
    std::string path = maven(group, artifact, version);
    Json a = add_file("https://libraries.minecraft.net/" + path, filler(name, o.library_size));
    a["path"] = path;
    Json lib{{"name", name}, {"downloads", {{"artifact", a}}}};
    if (!rules.is_null()) lib["rules"] = std::move(rules);
    libraries.push_back(std::move(lib));
  };
  add_library("org.sample:parser:9.6", "org.sample", "parser", "9.6");
  add_library("org.sample:windows-only:1.0", "org.sample", "windows-only", "1.0",
              Json::parse(R"([{"action": "allow", "os": {"name": "windows"}}])"));
  add_library("org.sample:not-osx:1.0", "org.sample", "not-osx", "1.0",
              Json::parse(R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}])"));
  for (std::size_t i = 0; i < o.libraries; ++i) {
    std::string artifact = "lib" + std::to_string(i);
    add_library("com.example.gen:" + artifact + ":1." + std::to_string(i), "com.example.gen", artifact,
                "1." + std::to_string(i));
  }

  // Assets: every generated object once, and one content under a second name.
  Json objects = Json::object();
  for (std::size_t i = 0; i < o.assets; ++i) {
    std::string body = filler("asset " + std::to_string(i), o.file_size + i);
    std::string hash = sha1_hex(body);
    files["https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash] = body;
    objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", body.size()}};
  }
  if (o.assets > 0) objects["minecraft/alias.ogg"] = objects["minecraft/sounds/s0.ogg"];
  asset_index = {{"objects", objects}};

  version = {
      {"id", o.mc},
      {"type", "release"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"arguments",
       {{"game", Json::parse(R"(["--username", "${auth_player_name}", {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "${resolution_width}"]}])")},
        {"jvm", Json::parse(R"([{"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"}, "-cp", "${classpath}"])")}}},
      {"assetIndex", {{"id", o.asset_index_id}, {"url", asset_index_url()}, {"totalSize", 1}}},
      {"downloads", {{"client", client}}},
      {"libraries", libraries},
      {"javaVersion", {{"component", o.component}, {"majorVersion", 21}}},
  };

  // Fabric loader profile; its parser displaces the version's.
  std::string fabric_parser = maven("org.sample", "parser", "9.7");
  files["https://maven.fabricmc.net/" + fabric_parser] = filler("fabric parser", o.library_size);
  std::string loader_path = maven("net.fabricmc", "fabric-loader", o.loader);
  files["https://maven.fabricmc.net/" + loader_path] = filler("fabric loader", o.library_size);
  profile = {
      {"id", "fabric-loader-" + o.loader + "-" + o.mc},
      {"inheritsFrom", o.mc},
      {"type", "release"},
      {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"arguments", {{"game", Json::array()}, {"jvm", Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
      {"libraries",
       Json::array({Json{{"name", "org.sample:parser:9.7"}, {"url", "https://maven.fabricmc.net/"}},
                    Json{{"name", "net.fabricmc:fabric-loader:" + o.loader},
                         {"url", "https://maven.fabricmc.net"},
                         {"sha1", sha1_hex(files["https://maven.fabricmc.net/" + loader_path])}}})},
  };

  // Runtimes: one manifest per platform, each with a folder, the Java program and a few files.
  for (std::string platform : {"windows-x64", "linux"}) {
    Json entries = Json::object();
    entries["bin"] = {{"type", "directory"}};
    entries["lib"] = {{"type", "directory"}};
    entries["legal"] = {{"type", "directory"}};
    auto add_runtime_file = [&](const std::string& relative, const std::string& body, bool executable) {
      std::string url = "https://piston-data.mojang.com/v1/objects/runtime/" + platform + "/" + relative;
      files[url] = body;
      Json raw{{"url", url}, {"sha1", sha1_hex(body)}, {"size", body.size()}};
      entries[relative] = {{"type", "file"},
                           {"executable", executable},
                           {"downloads", {{"raw", raw}, {"lzma", {{"url", url + ".lzma"}, {"sha1", "00"}, {"size", 1}}}}}};
    };
    if (platform == "windows-x64") {
      add_runtime_file("bin/javaw.exe", filler("javaw", o.file_size), true);
    } else {
      add_runtime_file("bin/java", "#!/bin/sh\necho runtime-java \"$@\"\n", true);
      entries["legal/LICENSE"] = {{"type", "link"}, {"target", "../lib/LICENSE"}};
    }
    add_runtime_file("lib/LICENSE", filler("license", o.file_size), false);
    for (std::size_t i = 0; i < o.runtime_files; ++i)
      add_runtime_file("lib/module" + std::to_string(i), filler("module " + std::to_string(i), o.file_size), false);
    runtime_manifests[platform] = {{"files", entries}};
    runtime_list[platform][o.component] =
        Json::array({Json{{"availability", {{"group", 1}, {"progress", 100}}},
                          {"manifest", {{"url", runtime_manifest_url(platform)}}},
                          {"version", {{"name", o.runtime_name}, {"released", "2025-04-15T00:00:00+00:00"}}}}});
  }
  runtime_list["gamecore"] = Json::object();

  manifest = {{"latest", {{"release", o.mc}}},
              {"versions", Json::array({Json{{"id", o.mc}, {"type", "release"}, {"url", version_url()}}})}};
}

std::map<std::string, std::string> MojangWorld::publish() const {
  std::map<std::string, std::string> out = files;
  auto put = [&](const std::string& url, const Json& doc) {
    std::string text = doc.dump(2);
    out[url] = text;
    return Json{{"sha1", sha1_hex(text)}, {"size", text.size()}};
  };
  Json v = version;
  if (v.contains("assetIndex") && v["assetIndex"].is_object() && v["assetIndex"].value("url", "") == asset_index_url())
    v["assetIndex"].update(put(asset_index_url(), asset_index));
  else
    put(asset_index_url(), asset_index);
  Json version_ref = put(version_url(), v);
  Json m = manifest;
  if (digests_in_references) {
    for (auto& entry : m["versions"]) {
      if (entry.value("url", "") == version_url()) entry.update(version_ref);
    }
  }
  put(manifest_url(), m);
  put(profile_url(), profile);
  Json list = runtime_list;
  for (const auto& [platform, runtime] : runtime_manifests) {
    Json ref = put(runtime_manifest_url(platform), runtime);
    if (!digests_in_references || !list.contains(platform)) continue;
    for (auto& [component, builds] : list[platform].items()) {
      for (auto& build : builds) {
        if (build["manifest"].value("url", "") == runtime_manifest_url(platform)) build["manifest"].update(ref);
      }
    }
  }
  put("https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
      list);
  return out;
}

void MojangWorld::serve(FakeServer& server) const {
  for (auto& [url, body] : publish()) {
    bool json = url.ends_with(".json") || url.ends_with("/profile/json");
    server.get(url, json ? FakeReply::json_text(body) : FakeReply::bytes(body));
  }
}

void MojangWorld::write_tree(const std::filesystem::path& root) const {
  for (auto& [url, body] : publish()) {
    std::string rest = url.substr(std::string_view("https://").size());
    std::filesystem::path target = root / kav::platform::path_from_text(rest);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << body;
  }
}

}  // namespace kav::test
