// The client install flow, the install command and the update check against fake vendor,
// Fabric meta and Modrinth servers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "build_config.h"
#include "core/catalog.h"
#include "core/paths.h"
#include "core/signed.h"
#include "fakes/fake_net.h"
#include "fakes/fake_server.h"
#include "fakes/minisign.h"
#include "install/client.h"
#include "install/services.h"
#include "install/update.h"
#include "shell/dispatcher.h"
#include "platform/file_io.h"
#include "testkit.h"

namespace kav::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::FakeServer;
using test::hex_digest;

// Every vendor address is built on this host from the build configuration, so the fake server
// answers exactly the URLs the install code forms.
const std::string kVendor = build::vendor_host;
const std::string kCatalogUrl = "https://" + kVendor + "/download/versions.json";
const std::string kLoaderUrl = "https://meta.fabricmc.net/v2/versions/loader/1.21.11";
const std::string kApiUrl = "https://api.modrinth.com/v2/project/P7dR8mSH/version";
const std::string kApiJarUrl = "https://cdn.modrinth.com/data/P7dR8mSH/versions/v1/fabric-api-0.120.0+1.21.11.jar";

// These contents are also the checksum inputs: release() and the Modrinth entry hash exactly these
// bytes, so a served jar with other bytes fails verification.
const std::string kClientJar = "client mod bytes 2.0";
const std::string kApiJar = "fabric api bytes 0.120.0";

// The vendor, Fabric meta and Modrinth, all on one fake server, and a private home.
class ClientInstall : public ::testing::Test {
 protected:
  // Installs the test key as the only trusted key before anything is signed, then serves a signed
  // catalog with one 1.21.11 release, its jar, a stable Fabric loader and one primary Fabric API
  // file whose size and sha512 and sha1 digests match kApiJar.
  void SetUp() override {
    core::set_public_keys_for_tests({key_.public_key()});
    publish_catalog(Json::array({release("1.21.11", "2.0", "kavelnor-2.0.jar", kClientJar, 21)}));
    serve_client_jar("kavelnor-2.0.jar", kClientJar);
    server_.get(kLoaderUrl, FakeReply::json_text(R"([{"loader": {"version": "0.16.14", "stable": true}}])"));
    server_.get(kApiUrl, FakeReply::json(Json::array({Json{
                             {"version_number", "0.120.0+1.21.11"},
                             {"version_type", "release"},
                             {"files", Json::array({Json{{"url", kApiJarUrl},
                                                         {"filename", "fabric-api-0.120.0+1.21.11.jar"},
                                                         {"primary", true},
                                                         {"size", kApiJar.size()},
                                                         {"hashes", {{"sha512", hex_digest(EVP_sha512(), kApiJar)},
                                                                     {"sha1", hex_digest(EVP_sha1(), kApiJar)}}}}})}}})));
    server_.get(kApiJarUrl, FakeReply::bytes(kApiJar));
  }
  // Clears the trusted keys so the test key does not carry over into other tests.
  void TearDown() override { core::set_public_keys_for_tests({}); }

  // Builds one catalog entry whose sha256 and size come from the given bytes; java is set only
  // when given, which the java-zero test relies on.
  static Json release(std::string mc, std::string version, std::string file, std::string_view bytes,
                      std::optional<unsigned> java) {
    Json r{{"mc", mc}, {"version", version}, {"file", file}, {"sha256", hex_digest(EVP_sha256(), bytes)}, {"size", bytes.size()}};
    if (java) r["java"] = *java;
    return r;
  }

  // Serves the catalog text together with a minisign signature over exactly that text; the counter
  // is raised before signing, so each publication carries a higher sequence number than the last.
  void publish_catalog(const Json& releases) {
    const std::string doc = to_text(releases);
    server_.get(kCatalogUrl, FakeReply::json_text(doc));
    server_.get(kCatalogUrl + ".minisig", FakeReply::text(key_.sign_document(doc, "versions.json", ++seq_)));
  }
  // Both the document and its signature answer 404, which leaves the vendor catalog unreachable.
  void withdraw_catalog() {
    server_.get(kCatalogUrl, FakeReply::status_only(404));
    server_.get(kCatalogUrl + ".minisig", FakeReply::status_only(404));
  }
  void serve_client_jar(const std::string& file, std::string bytes) {
    server_.get("https://" + kVendor + "/download/" + file, FakeReply::bytes(std::move(bytes)));
  }

  // A working earlier install: record and both jars that it names.
  Installed put_existing(const std::string& mc = "1.21.11", const std::string& kavelnor = "1.9") {
    // Writes both named jars and the record, so the install sees a complete earlier install with
    // loader 0.15.0, Fabric API 0.100.0 and Java 17.
    Installed old{mc, kavelnor, "kavelnor-" + kavelnor + ".jar", "0.15.0", "0.100.0", "fabric-api-0.100.0.jar", 17};
    test::write_text(core::mods_dir(mc) / kav::platform::path_from_text(old.kavelnor_file), "old client");
    test::write_text(core::mods_dir(mc) / kav::platform::path_from_text(old.fabric_api_file), "old api");
    test::write_text(core::instance_dir(mc) / ".kavelnor-launcher.json", installed_file_text(old));
    return old;
  }

  // Collects the payloads of all recorded events and fails the test on any event not named
  // install-progress.
  std::vector<OrderedJson> progress_payloads() const {
    std::vector<OrderedJson> out;
    for (const auto& [name, payload] : sink_.events()) {
      EXPECT_EQ(name, "install-progress");
      out.push_back(payload);
    }
    return out;
  }

  static OrderedJson step(const std::string& stage, int done, int total) {
    return OrderedJson{{"mc", "1.21.11"}, {"stage", stage}, {"done", done}, {"total", total}};
  }
  // The four progress steps of a full install: the version check at 0 of 1, then the two jar
  // stages at 0, 1 and 2 of 2.
  static std::vector<OrderedJson> full_sequence() {
    return {step("Versionen prüfen", 0, 1), step("Kavelnor", 0, 2), step("Fabric API", 1, 2), step("Fabric API", 2, 2)};
  }

  // Binds the progress reporter to the fixture sink, so events from successive calls pile up in
  // sink_ in order.
  std::expected<Installed, std::string> install(bool refresh, bool verify, const std::string& mc = "1.21.11") {
    const ProgressReporter progress(sink_, mc);
    return install_client(progress, mc, refresh, verify);
  }

  test::TempHome home_;
  test::SigningKey key_;
  FakeServer server_;
  test::RecordingEventSink sink_;
  // Signature sequence counter; it starts at 0, so the first catalog published in SetUp is signed
  // with 1.
  unsigned long long seq_ = 0;
};

// Records compare by their compact text; "none" stands for no record.
std::string text_of(const std::optional<Installed>& record) {
  return record ? installed_compact_text(*record) : "none";
}

// A refreshing install with no record fetches both jars, writes the record as indented JSON with
// seven keys, reads back equal to the returned record and reports all four steps.
TEST_F(ClientInstall, AFirstInstallPutsBothJarsInPlaceAndWritesThePrettyRecord) {
  auto record = install(true, false);
  ASSERT_TRUE(record.has_value()) << record.error();

  const fs::path mods = core::mods_dir("1.21.11");
  EXPECT_EQ(test::read_text(mods / "kavelnor-2.0.jar"), kClientJar);
  EXPECT_EQ(test::read_text(mods / "fabric-api-0.120.0+1.21.11.jar"), kApiJar);
  EXPECT_EQ(test::read_text(core::instance_dir("1.21.11") / ".kavelnor-launcher.json"),
            "{\n"
            "  \"mc\": \"1.21.11\",\n"
            "  \"kavelnor\": \"2.0\",\n"
            "  \"kavelnor_file\": \"kavelnor-2.0.jar\",\n"
            "  \"fabric_loader\": \"0.16.14\",\n"
            "  \"fabric_api\": \"0.120.0+1.21.11\",\n"
            "  \"fabric_api_file\": \"fabric-api-0.120.0+1.21.11.jar\",\n"
            "  \"java\": 21\n"
            "}");
  EXPECT_EQ(test::names_beside(core::instance_dir("1.21.11") / ".kavelnor-launcher.json"), std::vector<std::string>{});
  EXPECT_EQ(text_of(read_installed("1.21.11")), text_of(*record));
  EXPECT_EQ(progress_payloads(), full_sequence());
}

// Checks how refresh, verify, an existing record and catalog availability decide the result; for
// example, a record with neither flag answers that record with no request and no event, while
// verify with the catalog offline fails with load_catalog's own error.
TEST_F(ClientInstall, RefreshVerifyAndAnExistingRecordDecideWhereTheAnswerComesFrom) {
  enum class Outcome { Existing, ExistingAfterCatalog, Fresh, CatalogError };
  struct Case {
    bool refresh;
    bool verify;
    bool existing;
    bool catalog_online;
    Outcome outcome;
  };
  // Fields in order: refresh, verify, existing record, catalog online, expected outcome.
  const std::vector<Case> cases = {
      {false, false, true, true, Outcome::Existing},
      {false, false, false, true, Outcome::Fresh},
      {true, false, true, true, Outcome::Fresh},
      {true, false, false, true, Outcome::Fresh},
      {false, true, true, true, Outcome::Fresh},
      {true, true, true, true, Outcome::Fresh},
      {true, false, true, false, Outcome::ExistingAfterCatalog},
      {false, true, true, false, Outcome::CatalogError},
      {true, true, true, false, Outcome::CatalogError},
      {true, false, false, false, Outcome::CatalogError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "refresh=" << c.refresh << " verify=" << c.verify << " existing=" << c.existing
                                      << " online=" << c.catalog_online);
    // Each row gets its own home, but the fixture server and its registrations are shared, so
    // requests are counted as a difference from before the call.
    test::TempHome home;  // a fresh home: no record, no cached catalog, no signature state
    test::RecordingEventSink sink;
    std::optional<Installed> old;
    if (c.existing) old = put_existing();
    if (c.catalog_online)
      publish_catalog(Json::array({release("1.21.11", "2.0", "kavelnor-2.0.jar", kClientJar, 21)}));
    else
      withdraw_catalog();
    const std::size_t requests_before = server_.request_count();

    const ProgressReporter progress(sink, "1.21.11");
    auto record = install_client(progress, "1.21.11", c.refresh, c.verify);
    const std::size_t requests = server_.request_count() - requests_before;
    const auto events = sink.events();

    switch (c.outcome) {
      case Outcome::Existing:
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(text_of(*record), text_of(old));
        EXPECT_EQ(requests, 0u);
        EXPECT_TRUE(events.empty());
        break;
      // Refresh with the catalog offline emits only the version-check event and falls back to the
      // old record, leaving the old client jar in place.
      case Outcome::ExistingAfterCatalog:
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(text_of(*record), text_of(old));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second, step("Versionen prüfen", 0, 1));
        EXPECT_TRUE(fs::exists(core::mods_dir("1.21.11") / "kavelnor-1.9.jar"));
        break;
      // A fresh install emits all four events, writes the new record and removes the older client
      // jar.
      case Outcome::Fresh:
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(record->kavelnor, "2.0");
        EXPECT_EQ(events.size(), 4u);
        EXPECT_EQ(text_of(read_installed("1.21.11")), text_of(*record));
        EXPECT_FALSE(fs::exists(core::mods_dir("1.21.11") / "kavelnor-1.9.jar"));
        break;
      // Compares against a direct load_catalog call, which shows the install passes the loader's
      // error text through unchanged.
      case Outcome::CatalogError: {
        ASSERT_FALSE(record.has_value());
        auto direct = core::load_catalog();
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(record.error(), direct.error());
        EXPECT_EQ(events.size(), 1u);
        if (old) {
          EXPECT_EQ(text_of(read_installed("1.21.11")), text_of(old));  // a failure leaves the old record alone
        }
        break;
      }
    }
  }
}

// An unknown Minecraft version fails after the version-check event alone, and no instance folder
// is created for it.
TEST_F(ClientInstall, ACatalogWithoutTheVersionFailsAfterOneProgressEvent) {
  auto record = install(true, false, "1.21.4");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error(), "Kavelnor gibt es nicht für Minecraft 1.21.4");
  ASSERT_EQ(sink_.events().size(), 1u);
  EXPECT_FALSE(fs::exists(core::instance_dir("1.21.4")));
}

// A parent reference, a subfolder and a double dot in the release file name are each refused, even
// with a valid earlier record in place.
TEST_F(ClientInstall, AnUnsafeReleaseFileNameFailsEvenWithAValidRecord) {
  for (const std::string file : {"../kavelnor-2.0.jar", "mods/kavelnor-2.0.jar", "kavelnor..jar"}) {
    SCOPED_TRACE(file);
    put_existing();
    publish_catalog(Json::array({release("1.21.11", "2.0", file, kClientJar, 21)}));
    auto record = install(true, false);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), "Ungültiger Dateiname in versions.json");
  }
}

// vendor_download_url percent-encodes the name but keeps plus and tilde; for "a%2Bb#?.jar", %
// becomes %25, # becomes %23 and ? becomes %3F, giving a%252Bb%23%3F.jar.
TEST_F(ClientInstall, TheClientFileNameIsEncodedInTheDownloadAddressExceptForPlus) {
  EXPECT_EQ(vendor_download_url("kavelnor 2.0+mc~1.jar"), "https://" + kVendor + "/download/kavelnor%202.0+mc~1.jar");
  EXPECT_EQ(vendor_download_url("a%2Bb#?.jar"), "https://" + kVendor + "/download/a%252Bb%23%3F.jar");

  const std::string file = "kavelnor-2.0+mc 1.21~fix.jar";
  publish_catalog(Json::array({release("1.21.11", "2.0", file, kClientJar, 21)}));
  serve_client_jar(file, kClientJar);
  auto record = install(true, false);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(test::read_text(core::mods_dir("1.21.11") / kav::platform::path_from_text(file)), kClientJar);
  EXPECT_EQ(server_.count("https://" + kVendor + "/download/" + file), 1u);
}

// After a first install each jar has been fetched once; a second refresh finds both intact and
// fetches nothing, yet still emits the full four steps, eight events in all.
TEST_F(ClientInstall, IntactJarsAreNotFetchedAgainAndADamagedOneIsEvenWithoutVerify) {
  ASSERT_TRUE(install(true, false).has_value());
  const std::string client_url = "https://" + kVendor + "/download/kavelnor-2.0.jar";
  ASSERT_EQ(server_.count(client_url), 1u);
  ASSERT_EQ(server_.count(kApiJarUrl), 1u);

  auto again = install(true, false);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(server_.count(client_url), 1u);
  EXPECT_EQ(server_.count(kApiJarUrl), 1u);
  auto payloads = progress_payloads();
  ASSERT_EQ(payloads.size(), 8u);
  EXPECT_EQ(std::vector<OrderedJson>(payloads.begin() + 4, payloads.end()), full_sequence());

  // Same size, other content.
  test::write_text(core::mods_dir("1.21.11") / "kavelnor-2.0.jar", std::string(kClientJar.size(), 'x'));
  auto repaired = install(true, false);
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(server_.count(client_url), 2u);
  EXPECT_EQ(test::read_text(core::mods_dir("1.21.11") / "kavelnor-2.0.jar"), kClientJar);
}

// A short client jar fails with the Kavelnor download prefix; once it is restored, a 404 on the
// API jar fails with the Fabric API prefix, and in both cases no record is written.
TEST_F(ClientInstall, DownloadFailuresNameTheJarThatFailed) {
  serve_client_jar("kavelnor-2.0.jar", "short");
  auto client = install(true, false);
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().starts_with("Kavelnor-Download: ")) << client.error();

  serve_client_jar("kavelnor-2.0.jar", kClientJar);
  server_.get(kApiJarUrl, FakeReply::status_only(404));
  auto api = install(true, false);
  ASSERT_FALSE(api.has_value());
  EXPECT_TRUE(api.error().starts_with("Fabric-API-Download: ")) << api.error();
  EXPECT_FALSE(read_installed("1.21.11").has_value());
}

// A release without java yields 0, both in the returned record and as the last key of the file.
TEST_F(ClientInstall, TheRecordsJavaIsZeroWhenTheCatalogNamesNone) {
  publish_catalog(Json::array({release("1.21.11", "2.0", "kavelnor-2.0.jar", kClientJar, std::nullopt)}));
  auto record = install(true, false);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->java, 0u);
  EXPECT_TRUE(test::read_text(core::instance_dir("1.21.11") / ".kavelnor-launcher.json").ends_with("\"java\": 0\n}"));
}

// Makes writes to the record path fail with io_error; the error names the path, and the file keeps
// its earlier content.
TEST_F(ClientInstall, ARecordThatCannotBeWrittenFailsAndLeavesTheOldFileWhole) {
  put_existing();
  const fs::path record = core::instance_dir("1.21.11") / ".kavelnor-launcher.json";
  const std::string before = test::read_text(record);
  platform::set_write_failure_for_tests(record, std::make_error_code(std::errc::io_error));
  auto result = install(true, false);
  // Cleared before the assertions, so an ASSERT that returns early cannot leave the write failure
  // in place.
  platform::set_write_failure_for_tests(record, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(kav::platform::path_text(record) + " nicht schreibbar: ")) << result.error();
  EXPECT_EQ(test::read_text(record), before);
}

// remove_older_jars deletes other kavelnor and fabric-api jars in any letter case, also with a
// .disabled suffix, but keeps the two named files, other suffixes such as .bak, names that only
// contain kavelnor, and other mods.
TEST(ModsCleanup, RemovesOtherCopiesOfBothJarsAndNothingElse) {
  test::TempDir dir;
  const fs::path mods = dir.path();
  struct Case {
    std::string name;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"kavelnor-2.0.jar", true},
      {"kavelnor-1.9.jar", false},
      {"Kavelnor-1.9.JAR", false},
      {"kavelnor-2.0.jar.disabled", false},
      {"KAVELNOR-0.1.Jar.Disabled", false},
      {"kavelnor-notes.txt", true},
      {"my-kavelnor-addon.jar", true},
      {"sodium-0.6.jar", true},
      {"kavelnor-2.0.jar.bak", true},
      {"fabric-api-0.120.0+1.21.11.jar", true},
      {"fabric-api-0.100.0.jar", false},
      {"Fabric-API-0.99.jar.disabled", false},
      {"fabric-api-0.120.0+1.21.11.jar.disabled", false},
      {"fabric-language-kotlin-1.0.jar", true},
  };
  for (const auto& c : cases) test::write_text(mods / kav::platform::path_from_text(c.name), "x");
  fs::create_directories(mods / "kavelnor-old.jar");  // a folder of such a name is not removed

  remove_older_jars(mods, "kavelnor-2.0.jar", "fabric-api-0.120.0+1.21.11.jar");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(mods / kav::platform::path_from_text(c.name)), c.stays) << c.name;
  EXPECT_TRUE(fs::is_directory(mods / "kavelnor-old.jar"));
  remove_older_jars(dir.path() / "missing", "a", "b");  // an absent folder is no error
}

// Answers of dispatched calls.
struct Answers {
  // Replies may arrive from other threads; each one is stored under the mutex and wakes all
  // waiters.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<shell::Result> results;

  shell::Responder responder() {
    return [this](shell::Result r) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(r));
      cv.notify_all();
    };
  }
  // Returns false if fewer than n replies arrive before the scaled timeout.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, test::scaled(timeout), [&] { return results.size() >= n; });
  }
  // Copies the reply under the lock; at() throws std::out_of_range if fewer than i + 1 replies
  // have arrived.
  shell::Result at(std::size_t i) {
    std::lock_guard lock(mutex);
    return results.at(i);
  }
};

// Runs the install command through the shell dispatcher with its own app state, whose busy flag
// guards installs, and the fixture sink, so progress can still be checked.
class InstallCommand : public ClientInstall {
 protected:
  // Fails the test if dispatch is refused or no reply arrives within the timeout, then returns the
  // first reply.
  shell::Result call(const std::string& mc, bool verify = false) {
    Answers answers;
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), context_, "install", Json{{"mc", mc}, {"verify", verify}},
                                        answers.responder()));
    EXPECT_TRUE(answers.wait_for(1));
    return answers.at(0);
  }
  shell::AppState state_;
  shell::Context context_{&state_, &sink_};
};

// The reply holds the seven record keys in record order, progress was complete, and busy is
// cleared once the install has finished.
TEST_F(InstallCommand, RepliesTheRecordWithExactlyTheSevenKeys) {
  auto reply = call("1.21.11");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(to_text(*reply),
            R"({"mc":"1.21.11","kavelnor":"2.0","kavelnor_file":"kavelnor-2.0.jar","fabric_loader":"0.16.14",)"
            R"("fabric_api":"0.120.0+1.21.11","fabric_api_file":"fabric-api-0.120.0+1.21.11.jar","java":21})");
  EXPECT_EQ(progress_payloads(), full_sequence());
  EXPECT_FALSE(state_.busy.load());
}

// The loader handler signals its first entry once and then blocks until released, which holds the
// first install inside the command while the second calls run.
TEST_F(InstallCommand, OfTwoCallsAtOnceExactlyOneProceeds) {
  // The first install waits inside the Fabric lookup until the second has been answered.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::once_flag once;
  server_.get(kLoaderUrl, [&](const FakeRequest&) {
    std::call_once(once, [&] { entered.set_value(); });
    released.wait();
    return FakeReply::json_text(R"([{"loader": {"version": "0.16.14", "stable": true}}])");
  });

  Answers first;
  ASSERT_TRUE(shell::dispatch_command(shell::command_table(), context_, "install",
                                      Json{{"mc", "1.21.11"}, {"verify", false}}, first.responder()));
  ASSERT_EQ(entered.get_future().wait_for(test::scaled(30s)), std::future_status::ready);

  // Calls for both the same and another version are refused while the first holds the flag.
  for (const std::string mc : {"1.21.11", "1.21.4"}) {
    auto second = call(mc);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Es läuft schon eine Installation. Warte kurz.");
    EXPECT_TRUE(state_.busy.load());  // still held by the first
  }

  // Releasing the handler lets the first install finish successfully and clear the flag.
  release.set_value();
  ASSERT_TRUE(first.wait_for(1));
  auto reply = first.at(0);
  EXPECT_TRUE(reply.has_value()) << reply.error();
  EXPECT_FALSE(state_.busy.load());
}

// Covers bad versions, a running game of the same version, an unknown version twice and a game of
// another version; busy must be false after each one, whatever its result.
TEST_F(InstallCommand, GuardsAndFailuresNeverLeaveTheBusyFlagSet) {
  struct Case {
    std::string mc;
    std::optional<std::string> running;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"1.21..4", std::nullopt, "Ungültige Version"},
      {"", std::nullopt, "Ungültige Version"},
      {"1.21.11", "1.21.11", "Schließ zuerst Minecraft."},
      {"1.21.4", std::nullopt, "Kavelnor gibt es nicht für Minecraft 1.21.4"},
      {"1.21.4", std::nullopt, "Kavelnor gibt es nicht für Minecraft 1.21.4"},  // a retry is accepted
      {"1.21.11", "1.21.4", ""},  // another version's game does not stop the install
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mc);
    // Sets or clears the running game before each call; only a game of the requested Minecraft
    // version blocks the install.
    state_.set_running_game(c.running ? std::optional<shell::RunningGame>(shell::RunningGame{4242, *c.running})
                                      : std::nullopt);
    auto reply = call(c.mc);
    if (c.error.empty()) {
      EXPECT_TRUE(reply.has_value()) << reply.error();
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_FALSE(state_.busy.load());
  }
}

// A busy flag set from outside refuses the install before any request and leaves the flag set.
TEST_F(InstallCommand, ABusyLaunchRefusesTheInstall) {
  state_.busy.store(true);
  auto reply = call("1.21.11");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Es läuft schon eine Installation. Warte kurz.");
  EXPECT_TRUE(state_.busy.load());
  EXPECT_EQ(server_.request_count(), 0u);
}

// Runs check_updates with an empty context, since it needs no app state and no sink.
class CheckUpdates : public ClientInstall {
 protected:
  shell::Result call() {
    Answers answers;
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), shell::Context{}, "check_updates", Json::object(),
                                        answers.responder()));
    EXPECT_TRUE(answers.wait_for(1));
    return answers.at(0);
  }
};

// Only instances older than the first catalog entry for their version are listed: 2.0.9 is older
// than 2.0.10 and 2.1 older than 2.1.0, while 2.1-beta against 2.1 and 2.0.0 against 1.9.9 are not
// listed, and 1.20.1 has no entry.
TEST_F(CheckUpdates, ReportsNewerReleasesInTheOrderOfTheInstanceList) {
  put_existing("1.21.11", "2.0.9");
  put_existing("1.9", "2.1");
  put_existing("1.21.1", "2.1-beta");
  put_existing("1.20.4", "2.0.0");
  put_existing("1.20.1", "1.0");  // no release in the catalog
  publish_catalog(Json::array({
      release("1.21.1", "2.1", "kavelnor-2.1.jar", "x", 21),
      release("1.21.11", "2.0.10", "kavelnor-2.0.10.jar", "x", 21),
      release("1.21.11", "9.9", "kavelnor-9.9.jar", "x", 21),  // later entries for a version are not looked at
      release("1.20.4", "1.9.9", "kavelnor-1.9.9.jar", "x", 17),
      release("1.9", "2.1.0", "kavelnor-2.1.0.jar", "x", 8),
  }));

  auto reply = call();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(to_text(*reply), R"([{"mc":"1.9","installed":"2.1","latest":"2.1.0"},)"
                             R"({"mc":"1.21.11","installed":"2.0.9","latest":"2.0.10"}])");
}

// With neither the vendor nor a kept copy the command fails with load_catalog's error; one
// successful call keeps a verified copy, which the next call answers from while the vendor is
// offline.
TEST_F(CheckUpdates, AnswersFromTheVerifiedCopyWhenTheVendorIsUnreachableAndFailsWithoutOne) {
  put_existing("1.21.11", "1.9");
  withdraw_catalog();
  auto without_copy = call();
  ASSERT_FALSE(without_copy.has_value());
  auto direct = core::load_catalog();
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(without_copy.error(), direct.error());

  publish_catalog(Json::array({release("1.21.11", "2.0", "kavelnor-2.0.jar", kClientJar, 21)}));
  ASSERT_TRUE(call().has_value());  // keeps a verified copy
  withdraw_catalog();
  auto from_copy = call();
  ASSERT_TRUE(from_copy.has_value()) << from_copy.error();
  EXPECT_EQ(to_text(*from_copy), R"([{"mc":"1.21.11","installed":"1.9","latest":"2.0"}])");
}

}  // namespace
}  // namespace kav::install
