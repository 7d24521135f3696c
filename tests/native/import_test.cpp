#include "content/import.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include "content/kinds.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;
using test::call_command;
using test::error_of;

const std::string kImportMc = "1.21.4";
const std::string kNothing = "Nur .jar (Mods) und .zip (Resourcepacks, Shader) können hinzugefügt werden.";

// A stored zip names its entries in the clear; these stand-ins hold just those names.
std::string archive(std::initializer_list<std::string> names) {
  std::string bytes = "PK\x03\x04";
  for (const auto& name : names) bytes += std::string(30, '\0') + name + "data";
  return bytes;
}

shell::Result import(const std::vector<std::string>& paths) {
  return call_command("mods_import", {{"mc", kImportMc}, {"paths", paths}});
}

TEST(Import, EachFileGoesToTheFolderOfItsKind) {
  test::TempHome home;
  const fs::path drop = home.root() / "drop";
  test::write_text(drop / "Sodium.JAR", "mod");
  test::write_text(drop / "both.zip", archive({"shaders/final.fsh", "pack.mcmeta"}));
  test::write_text(drop / "shader.zip", archive({"shaders/", "shaders/final.fsh"}));
  test::write_text(drop / "plain.zip", archive({"assets/minecraft/x.png"}));
  // "shaders/" split across two read pieces of the stream is still found.
  test::write_text(drop / "big.zip", std::string(64 * 1024 - 4, 'x') + "shaders/a" + std::string(70000, 'y'));
  for (const char* name : {"notes.txt", "a.rar", "b.mcpack", "kavelnor-client.jar", "Fabric-API-0.100.jar"})
    test::write_text(drop / kav::platform::path_from_text(name), "x");
  fs::create_directories(drop / "folder.zip");

  auto answer = import({kav::platform::path_text(drop / "Sodium.JAR"), kav::platform::path_text(drop / "notes.txt"), "relative/x.jar",
                        "//server/share/y.jar", kav::platform::path_text(drop / "kavelnor-client.jar"), kav::platform::path_text(drop / "both.zip"),
                        kav::platform::path_text(drop / "shader.zip"), kav::platform::path_text(drop / "plain.zip"), kav::platform::path_text(drop / "big.zip"),
                        kav::platform::path_text(drop / "folder.zip"), kav::platform::path_text(drop / "missing.jar"),
                        kav::platform::path_text(drop / "Fabric-API-0.100.jar")});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, OrderedJson({"Sodium.JAR", "both.zip", "shader.zip", "plain.zip", "big.zip"}));
  EXPECT_EQ(test::read_text(content_dir(kImportMc, ContentKind::Mod) / "Sodium.JAR"), "mod");
  EXPECT_TRUE(fs::exists(content_dir(kImportMc, ContentKind::ResourcePack) / "both.zip"));
  EXPECT_TRUE(fs::exists(content_dir(kImportMc, ContentKind::Shader) / "shader.zip"));
  EXPECT_TRUE(fs::exists(content_dir(kImportMc, ContentKind::ResourcePack) / "plain.zip"));
  EXPECT_TRUE(fs::exists(content_dir(kImportMc, ContentKind::Shader) / "big.zip"));
  EXPECT_FALSE(fs::exists(content_dir(kImportMc, ContentKind::Mod) / "kavelnor-client.jar"));
}

#ifndef _WIN32
// A dropped name that is no UTF-8 reaches the page only with U+FFFD, which finds no file; the drop's
// key for the path copies the file under its own name.
TEST(Import, ADroppedNameThatIsNoUtf8IsImportedByItsKey) {
  test::TempHome home;
  const std::string name = "twin\xFE.jar";
  const fs::path raw_name(fs::path::string_type(name.begin(), name.end()));
  const fs::path source = home.root() / "drop" / raw_name;
  test::write_text(source, "dropped mod");
  const std::string bytes = kav::platform::path_text(source);
  const std::string key = "?" + test::to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string shown = bytes;
  shown.replace(shown.find('\xFE'), 1, "\xEF\xBF\xBD");

  EXPECT_EQ(error_of(import({shown})), kNothing);
  auto answer = import({key});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, OrderedJson({"twin\xEF\xBF\xBD.jar"}));
  EXPECT_EQ(test::read_text(content_dir(kImportMc, ContentKind::Mod) / raw_name), "dropped mod");
  // A key of a relative path, or one that is no key, copies nothing.
  EXPECT_EQ(error_of(import({"?7477696efe2e6a6172", "?zz"})), kNothing);
}
#endif

#ifndef _WIN32  // Windows has no named pipes in the file system
TEST(Import, ANamedPipeCalledZipIsNeitherOpenedNorCopied) {
  test::TempHome home;
  const fs::path drop = home.root() / "drop";
  test::write_text(drop / "Sodium.jar", "mod");
  const fs::path pipe = drop / "pipe.zip";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return import({kav::platform::path_text(pipe), kav::platform::path_text(drop / "Sodium.jar")}); });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the pipe blocked: a writer lets the reader go, so the test can end.
    int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    answer.wait();
    FAIL() << "the import waited on the named pipe";
  }
  auto copied = answer.get();
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, OrderedJson({"Sodium.jar"}));
  EXPECT_FALSE(fs::exists(content_dir(kImportMc, ContentKind::Shader) / "pipe.zip"));
  EXPECT_FALSE(fs::exists(content_dir(kImportMc, ContentKind::ResourcePack) / "pipe.zip"));
}
#endif

TEST(Import, NothingToCopyIsAFailure) {
  test::TempHome home;
  test::write_text(home.root() / "kavelnor-client.jar", "x");
  test::write_text(home.root() / "a.txt", "x");
  for (const auto& paths : {std::vector<std::string>{}, {kav::platform::path_text(home.root() / "kavelnor-client.jar")},
                            {kav::platform::path_text(home.root() / "a.txt")}}) {
    auto answer = import(paths);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kNothing);
  }
  EXPECT_EQ(error_of(call_command("mods_import", {{"mc", ".."}, {"paths", {"/x.jar"}}})), "Ungültige Version");
}

TEST(Import, AnExistingFileIsReplacedButNeverCopiedOntoItself) {
  test::TempHome home;
  const fs::path mods = content_dir(kImportMc, ContentKind::Mod);
  test::write_text(mods / "x.jar", "old");
  test::write_text(home.root() / "x.jar", "new");
  ASSERT_TRUE(import({kav::platform::path_text(home.root() / "x.jar")}));
  EXPECT_EQ(test::read_text(mods / "x.jar"), "new");
  // Dropped from the mods folder itself: the file keeps its bytes.
  auto again = import({kav::platform::path_text(mods / "x.jar")});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_text(mods / "x.jar"), "new");
}

TEST(Import, ACopyFailureEndsTheCommandAfterTheEarlierFiles) {
  test::TempHome home;
  test::write_text(home.root() / "a.jar", "a");
  test::write_text(home.root() / "b.jar", "b");
  test::write_text(home.root() / "c.jar", "c");
  fs::create_directories(content_dir(kImportMc, ContentKind::Mod) / "b.jar" / "inside");  // a folder in the way
  auto answer = import({kav::platform::path_text(home.root() / "a.jar"), kav::platform::path_text(home.root() / "b.jar"), kav::platform::path_text(home.root() / "c.jar")});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("b.jar: ")) << answer.error();
  EXPECT_TRUE(fs::exists(content_dir(kImportMc, ContentKind::Mod) / "a.jar"));
  EXPECT_FALSE(fs::exists(content_dir(kImportMc, ContentKind::Mod) / "c.jar"));
}

#ifndef _WIN32  // the size cap is a Linux resource limit
// A copy cut short (by a full disk, here by a file size cap) leaves the mod it was to replace
// whole and no piece of the new one: a half-written jar would break the game.
TEST(Import, ACopyCutShortLeavesTheReplacedModWhole) {
  test::TempHome home;
  const fs::path mods = content_dir(kImportMc, ContentKind::Mod);
  test::write_text(mods / "big.jar", "old mod");
  test::write_text(home.root() / "big.jar", std::string(256 * 1024, 'n'));
  shell::Result answer;
  {
    test::FileSizeLimit cap(64 * 1024);
    answer = import({kav::platform::path_text(home.root() / "big.jar")});
  }
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("big.jar: ")) << answer.error();
  EXPECT_EQ(test::read_text(mods / "big.jar"), "old mod");
  EXPECT_EQ(std::distance(fs::directory_iterator(mods), fs::directory_iterator()), 1);

  auto again = import({kav::platform::path_text(home.root() / "big.jar")});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_text(mods / "big.jar"), std::string(256 * 1024, 'n'));
}
#endif

}  // namespace
}  // namespace kav::content
