#include "shell/web_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/local_path.h"
#include "shell/config.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::shell::EmbeddedFile;

const fs::path repo_src = kav::platform::path_from_text(__FILE__).parent_path().parent_path().parent_path() / "src";

std::string header(const kav::platform::WebResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

TEST(ContentSecurityPolicy, IsExactlyTheConfiguredPolicy) {
  const std::string vendor = std::string("https://") + kav::build::vendor_host;
  EXPECT_EQ(kav::shell::content_security_policy(),
            "default-src 'self'; img-src 'self' asset: " + vendor +
                " https://cdn.modrinth.com data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
                "worker-src 'none'; manifest-src 'none'");
}

TEST(EmbeddedUi, HoldsEveryFileOfSrcAndEachDecodesToItsSource) {
  std::set<std::string> on_disk;
  if (fs::exists(repo_src))
    for (const auto& e : fs::recursive_directory_iterator(repo_src))
      if (e.is_regular_file()) on_disk.insert("/" + kav::test::generic_text(fs::relative(e.path(), repo_src)));

  std::set<std::string> embedded;
  for (const EmbeddedFile& f : kav::shell::embedded_ui_files()) {
    embedded.insert(std::string(f.path));
    auto bytes = kav::shell::decode_embedded(f);
    ASSERT_TRUE(bytes) << f.path;
    // Text files carry the vendor host of this build in place of its token.
    std::string source = kav::test::read_text(repo_src / std::string(f.path).substr(1));
    for (std::size_t at; (at = source.find("@KAVELNOR_VENDOR_HOST@")) != std::string::npos;)
      source.replace(at, 22, kav::build::vendor_host);
    EXPECT_EQ(*bytes, source) << f.path;
    EXPECT_LE(f.compressed.size(), f.size + 16) << f.path;
  }
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedUi, EveryFileIsServedWithItsTypeAndThePolicy) {
  const std::string csp = kav::shell::content_security_policy();
  for (const EmbeddedFile& f : kav::shell::embedded_ui_files()) {
    auto r = kav::shell::serve_app(kav::shell::embedded_ui_files(), csp, "app://localhost" + std::string(f.path));
    EXPECT_EQ(r.status, 200) << f.path;
    EXPECT_EQ(r.mime, kav::shell::mime_type(f.path));
    EXPECT_EQ(r.body.size(), f.size);
    EXPECT_EQ(header(r, "Content-Security-Policy"), csp) << f.path;
  }
}

TEST(EmbeddedUi, TheWindowIconIsEmbedded) {
  auto icons = kav::shell::embedded_icons();
  ASSERT_EQ(icons.size(), 1u);
  auto png = kav::shell::decode_embedded(icons[0]);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(MimeType, ByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},        {"/app.js", "text/javascript"},   {"/styles.css", "text/css"},
      {"/img/icon.png", "image/png"},      {"/img/aurora.jpg", "image/jpeg"}, {"/img/xmas/frost.webp", "image/webp"},
      {"/img/xmas/snowcap.svg", "image/svg+xml"}, {"/shot.PNG", "image/png"}, {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},      {"/dir.d/noext", "application/octet-stream"},
      {"/x.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(kav::shell::mime_type(c.path), c.mime) << c.path;
}

// A table of one real brotli stream ("hi\n") and one damaged one.
const unsigned char hi_br[] = {0x0f, 0x01, 0x80, 0x68, 0x69, 0x0a, 0x03};
const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
const EmbeddedFile table[] = {
    {"/index.html", {hi_br, sizeof hi_br}, 3},
    {"/broken.js", {junk, sizeof junk}, 10},
};

TEST(AppScheme, ServesOnlyTableFilesOfItsOwnOrigin) {
  const std::string csp = "test-policy";
  struct Case {
    const char* uri;
    int status;
  } cases[] = {
      {"app://localhost/index.html", 200},
      {"app://localhost/index.html?v=2#top", 200},
      {"app://localhost/", 404},
      {"app://localhost/missing.js", 404},
      {"app://localhost/broken.js", 404},
      {"app://localhost//index.html", 404},
      {"app://localhost/INDEX.html", 404},
      {"app://other/index.html", 404},
      {"app://localhost.evil/index.html", 404},
      {"asset://localhost/index.html", 404},
  };
  for (const auto& c : cases) {
    auto r = kav::shell::serve_app(table, csp, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(header(r, "Content-Security-Policy"), csp) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "hi\n");
      EXPECT_EQ(r.mime, "text/html");
    } else {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    instances = dir.path() / "home" / ".kavelnor" / "instances";
    shot = instances / "1.21.11" / "screenshots" / "2025-01-01_10.00.00.png";
    kav::test::write_text(shot, "PNGDATA");
    kav::test::write_text(instances / "1.21.11" / "logs" / "latest.log", "log");
    kav::test::write_text(instances / "1.20.1" / "screenshots" / "b.png", "other");
    kav::test::write_text(instances / "1.21.11" / "screenshots" / "sub" / "deep.png", "deep");
    kav::test::write_text(dir.path() / "outside" / "secret.png", "secret");
    fs::create_directories(instances / "1.21.11" / "screenshots" / "folder.png");
  }

  // Only the tests of links make them: Wine cannot.
  void make_links() {
    fs::create_symlink(dir.path() / "outside" / "secret.png", instances / "1.21.11" / "screenshots" / "out.png");
    fs::create_symlink(instances / "1.20.1" / "screenshots" / "b.png", instances / "1.21.11" / "screenshots" / "in.png");
    fs::create_directories(instances / "linked");
    fs::create_directory_symlink(dir.path() / "outside", instances / "linked" / "screenshots");
  }

  std::string url(const fs::path& p) const { return "asset://localhost/" + kav::platform::path_text(p); }
  // The same with one "/" less or more after the host: without the doubled slash that a POSIX path
  // gives, or with one before a drive path.
  std::string other_slashes(const fs::path& p) const {
    const std::string text = kav::platform::path_text(p);
    return text.starts_with("/") ? "asset://localhost/" + text.substr(1) : "asset://localhost//" + text;
  }

  kav::test::TempDir dir;
  fs::path instances, shot;
};

TEST_F(AssetScope, MatcherAcceptsOnlyRealFilesDirectlyInAScreenshotsFolder) {
  const auto s = instances / "1.21.11" / "screenshots";
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {shot, true},
      {instances / "1.20.1" / "screenshots" / "b.png", true},
      {s / ".." / "screenshots" / "2025-01-01_10.00.00.png", true},
      {instances / "1.21.11" / "logs" / "latest.log", false},
      {s / ".." / "logs" / "latest.log", false},
      {s / "sub" / "deep.png", false},
      {s / "folder.png", false},
      {s / "missing.png", false},
      {dir.path() / "outside" / "secret.png", false},
      {"/etc/hostname", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kav::shell::asset_scope_allows(instances, c.path), c.allowed) << c.path;
}

TEST_F(AssetScope, ALinkCountsWhereItLeads) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  make_links();
  const auto s = instances / "1.21.11" / "screenshots";
  struct Case {
    fs::path path;
    int status;
  } cases[] = {
      {s / "in.png", 200},   // its target is another instance's screenshot
      {s / "out.png", 404},  // it leads out of the launcher home
      {instances / "linked" / "screenshots" / "secret.png", 404},  // a linked screenshots folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kav::shell::asset_scope_allows(instances, c.path), c.status == 200) << c.path;
    EXPECT_EQ(kav::shell::serve_asset(instances, "test-policy", url(c.path)).status, c.status) << c.path;
  }
}

TEST_F(AssetScope, AssetUrlsAreDecodedAndServedOnlyInScope) {
  const std::string csp = "test-policy";
  const std::string enc_shot = "asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots/2025-01-01_10.00.00.png";
  struct Case {
    std::string uri;
    int status;
  } cases[] = {
      {url(shot), 200},
      {other_slashes(shot), 200},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots/2025-01-01_10.00.00%2Epng", 200},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11%2Fscreenshots%2F2025-01-01_10.00.00.png", 200},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots%2F..%2Flogs%2Flatest.log", 404},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots/%2E%2E/logs/latest.log", 404},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/logs/latest.log", 404},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots/2025-01-01_10.00.00.png%00.txt", 404},
      {"asset://localhost/" + kav::platform::path_text(instances) + "/1.21.11/screenshots/%zz.png", 404},
      {"asset://other/" + kav::platform::path_text(shot), 404},
      {"app://localhost/" + kav::platform::path_text(shot), 404},
  };
  for (const auto& c : cases) {
    auto r = kav::shell::serve_asset(instances, csp, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(header(r, "Content-Security-Policy"), csp) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "PNGDATA");
      EXPECT_EQ(r.mime, "image/png");
    }
  }
}

TEST(AssetUrl, NamesThePathThatThePageTurnedIntoAnAssetUrl) {
  // The page's assetUrl puts the path after "asset://localhost/", each part percent-encoded: a
  // POSIX path then begins with "//", a Windows drive path with its letter.
  const bool windows = kav::platform::is_local_absolute_path("C:\\x");
  struct Case {
    std::string uri;
    std::optional<fs::path> path;
  } cases[] = {
      {"asset://localhost//home/ana/shot%201.png", fs::path("/home/ana/shot 1.png")},
      {"asset://localhost/home/ana/shot.png", fs::path("/home/ana/shot.png")},
      {"asset://localhost/C%3A%5CUsers%5CAna%5Cshot.png",
       windows ? fs::path("C:\\Users\\Ana\\shot.png") : fs::path("/C:\\Users\\Ana\\shot.png")},
      {"asset://localhost/C%3A/Users/Ana/shot.png", windows ? fs::path("C:/Users/Ana/shot.png") : fs::path("/C:/Users/Ana/shot.png")},
      {"asset://localhost/", std::nullopt},
      {"asset://localhost/C%3A%5Cshot%0A.png", std::nullopt},
      {"asset://elsewhere/C%3A%5Cshot.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kav::shell::asset_url_path(c.uri), c.path) << c.uri;
}

TEST_F(AssetScope, NothingIsServedWhenTheInstancesFolderDoesNotExist) {
  EXPECT_FALSE(kav::shell::asset_scope_allows(dir.path() / "nowhere", shot));
}

}  // namespace
