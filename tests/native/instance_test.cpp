#include "install/instance.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/paths.h"
#include "fakes/instances.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav::install {
namespace {

shell::Result list_instances() {
  shell::Result answer = std::unexpected("not answered");
  shell::dispatch_command(shell::command_table(), {}, "list_instances", Json::object(),
                          [&](shell::Result r) { answer = std::move(r); });
  return answer;
}

TEST(Instance, VersionNames) {
  struct Case {
    std::string mc;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"1.21.11", true},  {"1.21.4-rc1", true}, {"25w14a", true},       {"A", true},
      {std::string(24, '1'), true},             {std::string(25, '1'), false},
      {"", false},        {".1", false},        {"-1", false},          {"1..2", false},
      {"1_2", false},     {"1+2", false},       {"1 2", false},         {"1.21\xC3\xA9", false},
      {"1/2", false},     {"1\\2", false},      {"\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mc);
    EXPECT_EQ(check_version_id(c.mc), c.ok);
    auto arg = check_version_arg(c.mc);
    EXPECT_EQ(arg.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(arg.error(), core::tr("Ungültige Version"));
    }
  }
}

TEST(Instance, RecordForms) {
  const Installed r = test::installed_record("1.21.11");
  EXPECT_EQ(installed_compact_text(r),
            R"({"mc":"1.21.11","kavelnor":"2.3.0","kavelnor_file":"kavelnor-1.21.11.jar","fabric_loader":"0.16.14",)"
            R"("fabric_api":"0.119.2+1.21.11","fabric_api_file":"fabric-api-1.21.11.jar","java":21})");
  EXPECT_EQ(installed_file_text(r),
            "{\n  \"mc\": \"1.21.11\",\n  \"kavelnor\": \"2.3.0\",\n  \"kavelnor_file\": \"kavelnor-1.21.11.jar\",\n"
            "  \"fabric_loader\": \"0.16.14\",\n  \"fabric_api\": \"0.119.2+1.21.11\",\n"
            "  \"fabric_api_file\": \"fabric-api-1.21.11.jar\",\n  \"java\": 21\n}");
}

TEST(Instance, ListsInstalledInstancesInDescendingTextOrder) {
  test::TempHome home;
  EXPECT_EQ(list_instances(), Json::array());  // no instances folder yet
  for (const char* mc : {"1.20.4", "1.21.1", "1.21.11", "1.9"}) test::install_instance(test::installed_record(mc));
  std::vector<std::string> order;
  for (const Installed& r : list_installed()) order.push_back(r.mc);
  EXPECT_EQ(order, (std::vector<std::string>{"1.9", "1.21.11", "1.21.1", "1.20.4"}));
  auto answer = list_instances();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 4u);
  EXPECT_EQ(to_text((*answer)[1]), installed_compact_text(test::installed_record("1.21.11")));
}

TEST(Instance, OnlyValidRecordsWithTheirJarsCount) {
  test::TempHome home;
  test::install_instance(test::installed_record("1.21.11"));
  const auto record_path = [](const std::string& mc) { return core::instance_dir(mc) / kav::platform::path_from_text(instance_record_name); };
  struct Case {
    std::string name;
    std::function<void()> setup;  // prepares instance "t"
    std::optional<std::uint32_t> java;  // nothing: not listed
  };
  const std::string fields =
      R"("mc": "t", "kavelnor": "1", "kavelnor_file": "k.jar", "fabric_loader": "l", "fabric_api": "a", "fabric_api_file": "f.jar")";
  const auto with_jars = [&](const std::string& text) {
    return [&, text] {
      test::write_text(record_path("t"), text);
      test::write_text(core::mods_dir("t") / "k.jar", "x");
      test::write_text(core::mods_dir("t") / "f.jar", "x");
    };
  };
  const std::vector<Case> cases = {
      {"complete", with_jars("{" + fields + R"(, "java": 17})"), 17},
      {"without java", with_jars("{" + fields + "}"), 0},
      {"unknown keys", with_jars("{" + fields + R"(, "extra": [null]})"), 0},
      {"java null", with_jars("{" + fields + R"(, "java": null})"), std::nullopt},
      {"java negative", with_jars("{" + fields + R"(, "java": -1})"), std::nullopt},
      {"java twice", with_jars("{" + fields + R"(, "java": 17, "java": 21})"), std::nullopt},
      {"mc twice", with_jars("{" + fields + R"(, "mc": "t"})"), std::nullopt},
      {"missing field", with_jars(R"({"mc": "t", "kavelnor": "1", "kavelnor_file": "k.jar"})"), std::nullopt},
      {"trailing text", with_jars("{" + fields + "} x"), std::nullopt},
      {"partly written", with_jars("{" + fields.substr(0, 40)), std::nullopt},
      {"empty file", with_jars(""), std::nullopt},
      {"foreign mc",
       with_jars(R"({"mc": "1.21", "kavelnor": "1", "kavelnor_file": "k.jar", "fabric_loader": "l",)"
                 R"( "fabric_api": "a", "fabric_api_file": "f.jar"})"),
       std::nullopt},
      {"client jar deleted",
       [&] {
         with_jars("{" + fields + "}")();
         std::filesystem::remove(core::mods_dir("t") / "k.jar");
       },
       std::nullopt},
      {"api jar is a folder",
       [&] {
         with_jars("{" + fields + "}")();
         std::filesystem::remove(core::mods_dir("t") / "f.jar");
         std::filesystem::create_directories(core::mods_dir("t") / "f.jar");
       },
       std::nullopt},
      {"jar outside the mods folder",
       [&] {
         with_jars(R"({"mc": "t", "kavelnor": "1", "kavelnor_file": "../t/mods/k.jar", "fabric_loader": "l",)"
                   R"( "fabric_api": "a", "fabric_api_file": "f.jar"})")();
       },
       std::nullopt},
      {"no record", [&] { std::filesystem::create_directories(core::mods_dir("t")); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(core::instance_dir("t"));
    c.setup();
    auto read = read_installed("t");
    EXPECT_EQ(read.has_value(), c.java.has_value());
    if (read && c.java) {
      EXPECT_EQ(read->java, *c.java);
    }
    auto listed = list_installed();
    EXPECT_EQ(listed.size(), c.java ? 2u : 1u);  // 1.21.11 is always there
  }
  // A record of 1.21 inside the folder 1.21.1 is not listed.
  test::install_instance(test::installed_record("1.21"), "1.21.1");
  EXPECT_FALSE(read_installed("1.21.1"));
}

}  // namespace
}  // namespace kav::install
