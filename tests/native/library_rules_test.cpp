#include "install/direct/library_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/target.h"
#include "testkit.h"

namespace kav::install {
namespace {

using kav::platform::linux_target;
using kav::platform::TargetPlatform;
using kav::platform::windows_target;

std::vector<Rule> rules_from(const std::string& json) {
  auto doc = read_version_json(R"({"id": "x", "libraries": [{"name": "a:b:c", "rules": )" + json + "}]}");
  EXPECT_TRUE(doc) << doc.error();
  return doc ? *doc->libraries[0].rules : std::vector<Rule>{};
}

TEST(TargetPlatform, WindowsValueIsTheOneTheDocumentsDescribe) {
  const TargetPlatform& w = windows_target();
  EXPECT_EQ(w.os_name, "windows");
  EXPECT_EQ(w.arch, "x86_64");
  EXPECT_EQ(w.runtime_platform, "windows-x64");
  EXPECT_EQ(w.java_program, "bin\\javaw.exe");
  EXPECT_EQ(w.classpath_separator, ";");
  const TargetPlatform& l = linux_target();
  EXPECT_EQ(l.os_name, "linux");
  EXPECT_EQ(l.runtime_platform, "linux");
  EXPECT_EQ(l.java_program, "bin/java");
  EXPECT_EQ(l.classpath_separator, ":");
  EXPECT_TRUE(l.executable_bits && l.links);
  EXPECT_FALSE(w.executable_bits || w.links);
}

TEST(RulesAllow, DecidesByTheLastRuleThatApplies) {
  struct Case {
    const char* rules;
    bool flag;
    bool on_windows;
    bool on_linux;
  };
  const Case cases[] = {
      {R"([])", false, true, true},
      {R"([{"action": "disallow"}])", false, false, false},
      {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}])", false, true, true},
      {R"([{"action": "allow", "os": {"name": "linux"}}])", false, false, true},
      {R"([{"action": "allow", "os": {"name": "windows"}}])", false, true, false},
      {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "windows"}}])", false, false, true},
      {R"([{"action": "allow", "features": {"has_custom_resolution": true}}])", false, false, false},
      {R"([{"action": "allow", "features": {"has_custom_resolution": true}}])", true, true, true},
      {R"([{"action": "allow", "features": {"has_custom_resolution": false}}])", false, true, true},
      {R"([{"action": "allow", "features": {"is_demo_user": true}}])", false, false, false},
      {R"([{"action": "allow", "features": {"is_demo_user": true}}])", true, false, false},
      {R"([{"action": "allow", "features": {"is_demo_user": false}}])", false, true, true},
      {R"([{"action": "allow", "features": {}}])", false, true, true},
      {R"([{"action": "allow", "os": {"arch": "x86"}}])", false, false, false},
      {R"([{"action": "allow", "os": {"arch": "x86_64"}}])", false, true, true},
      {R"([{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}])", false, true, false},
      {R"([{"action": "allow", "os": {"name": "Windows"}}])", false, false, false},
      {R"([{"action": "allow", "os": {"arch": "x86-64"}}])", false, false, false},
      {R"([{"action": "Allow"}])", false, false, false},
      {R"([{"action": "allow", "os": {}}, {"action": "deny", "os": {"name": "osx"}}])", false, true, true},
  };
  for (const auto& c : cases) {
    auto rules = rules_from(c.rules);
    EXPECT_EQ(rules_allow(windows_target(), rules, c.flag), c.on_windows) << c.rules << " flag " << c.flag;
    EXPECT_EQ(rules_allow(linux_target(), rules, c.flag), c.on_linux) << c.rules << " flag " << c.flag;
  }
}

TEST(MavenPath, TurnsCoordinatesIntoRepositoryPaths) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"org.sample:loader:0.16.9", "org/sample/loader/0.16.9/loader-0.16.9.jar"},
      {"org.sample:render:3.3.3:natives-windows", "org/sample/render/3.3.3/render-3.3.3-natives-windows.jar"},
      {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
      {"a:b:c:d:e", "a/b/c/b-c-d.jar"},
      {"a:b", std::nullopt},
      {"a@b:c:d", std::nullopt},
      {"a:b:c@x:y@z", "a/b/c/b-c.x:y@z"},
      {":b:c", "/b/c/b-c.jar"},
      {"a::c", "a//c/-c.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(maven_path(c.name), c.path) << c.name;
}

TEST(JoinRelativePath, PlacesDocumentPathsOnlyInsideTheBase) {
  const std::filesystem::path base = "/meta/libraries";
  struct Case {
    const char* relative;
    const char* on_windows;  // nullptr: refused
    const char* on_linux;
  };
  const Case cases[] = {
      {"bin/javaw.exe", "/meta/libraries/bin/javaw.exe", "/meta/libraries/bin/javaw.exe"},
      {"bin\\javaw.exe", "/meta/libraries/bin/javaw.exe", "/meta/libraries/bin/javaw.exe"},
      {"a b/.../\xC3\xA9t\xC3\xA9.jar", "/meta/libraries/a b/.../\xC3\xA9t\xC3\xA9.jar",
       "/meta/libraries/a b/.../\xC3\xA9t\xC3\xA9.jar"},
      {"bin//javaw.exe", nullptr, nullptr},
      {"/bin", nullptr, nullptr},
      {"bin/", nullptr, nullptr},
      {"../x", nullptr, nullptr},
      {"a/../../x", nullptr, nullptr},
      {"a\\..\\x", nullptr, nullptr},
      {"./x", nullptr, nullptr},
      {"C:/x", nullptr, nullptr},
      {"file.txt:stream", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"a/b\tc", nullptr, nullptr},
      {"a/b\x7F", nullptr, nullptr},
      {"a/b\xC2\x85", nullptr, nullptr},
      {"a/b\xC2\xA0", "/meta/libraries/a/b\xC2\xA0", "/meta/libraries/a/b\xC2\xA0"},
      {"lib/CON", nullptr, "/meta/libraries/lib/CON"},
      {"lib/nul.jar", nullptr, "/meta/libraries/lib/nul.jar"},
      {"Com1 .txt/x", nullptr, "/meta/libraries/Com1 .txt/x"},
      {"lpt9", nullptr, "/meta/libraries/lpt9"},
      {"lpt0/CONSOLE/com10", "/meta/libraries/lpt0/CONSOLE/com10", "/meta/libraries/lpt0/CONSOLE/com10"},
  };
  for (const auto& c : cases) {
    auto on_windows = join_relative_path(windows_target(), base, c.relative);
    auto on_linux = join_relative_path(linux_target(), base, c.relative);
    if (c.on_windows) {
      ASSERT_TRUE(on_windows) << c.relative;
      EXPECT_EQ(kav::test::generic_text(*on_windows), c.on_windows);
    } else {
      EXPECT_FALSE(on_windows) << c.relative;
    }
    if (c.on_linux) {
      ASSERT_TRUE(on_linux) << c.relative;
      EXPECT_EQ(kav::test::generic_text(*on_linux), c.on_linux);
    } else {
      EXPECT_FALSE(on_linux) << c.relative;
    }
  }
}

TEST(JoinRelativePath, NeverChangesTheBase) {
  const std::filesystem::path base = "/meta/runtime/java-runtime-delta";
  auto joined = join_relative_path(linux_target(), base, "bin/java");
  ASSERT_TRUE(joined);
  EXPECT_EQ(base, "/meta/runtime/java-runtime-delta");
  EXPECT_EQ(*joined, base / "bin" / "java");
}

}  // namespace
}  // namespace kav::install
