// servers.dat against a real NBT implementation (the prismarine-nbt package): it writes files we
// must read and reads every file we write.
#include <gtest/gtest.h>

#include <string>

#include "core/i18n.h"
#include "fakes/node_peer.h"
#include "play/nbt.h"
#include "play/servers_dat.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::Json;

class NbtPeer : public ::testing::Test {
 protected:
  void SetUp() override { kav::core::set_current_language("de"); }

  // A fixture file made by the peer.
  std::string made_by_peer(const std::string& kind) {
    fs::path file = home.root() / (kind + ".dat");
    EXPECT_EQ(kav::test::run_node("nbt.js", {"make", kind, kav::platform::path_text(file)}).exit_code, 0);
    return kav::test::read_text(file);
  }

  // The peer's typed JSON of a file.
  static Json read_by_peer(const fs::path& file) {
    auto run = kav::test::run_node("nbt.js", {"read", kav::platform::path_text(file)});
    EXPECT_EQ(run.exit_code, 0);
    return Json::parse(run.out);
  }

  // The bytes the peer writes for a file it read.
  std::string rewritten_by_peer(const fs::path& file) {
    fs::path json = home.root() / "peer.json", out = home.root() / "peer.dat";
    // The peer's own text: its member order is the file's entry order.
    kav::test::write_text(json, kav::test::run_node("nbt.js", {"read", kav::platform::path_text(file)}).out);
    EXPECT_EQ(kav::test::run_node("nbt.js", {"write", kav::platform::path_text(json), kav::platform::path_text(out)}).exit_code, 0);
    return kav::test::read_text(out);
  }

  kav::test::TempHome home;
};

TEST_F(NbtPeer, FilesOfThePeerAreReadAndWrittenBackByteForByte) {
  for (const char* kind : {"every-kind", "deep64"}) {
    std::string file = made_by_peer(kind);
    auto root = kav::play::nbt_read_root(file);
    ASSERT_TRUE(root) << kind << ": " << root.error();
    EXPECT_EQ(kav::play::nbt_write_root(*root), file) << kind;
  }
  EXPECT_EQ(kav::play::nbt_read_root(made_by_peer("deep65")).error(), "servers.dat ist zu tief verschachtelt");
}

TEST_F(NbtPeer, ThePeerReadsTheFilesWeWrite) {
  const fs::path dat = kav::play::servers_dat_path("1.21.1");
  // From nothing.
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.1", "Erster", "first.example.org"));
  Json fresh = read_by_peer(dat);
  EXPECT_EQ(fresh["value"]["servers"]["value"]["type"], "compound");
  EXPECT_EQ(fresh["value"]["servers"]["value"]["value"][0]["ip"]["value"], "first.example.org");
  EXPECT_EQ(fresh["value"]["servers"]["value"]["value"][0]["name"]["value"], "Erster");
  EXPECT_EQ(rewritten_by_peer(dat), kav::test::read_text(dat));

  // Over a file of the peer's with every kind of tag: a new server first, the rest unchanged.
  const std::string original = made_by_peer("every-kind");
  kav::test::write_text(dat, original);
  const Json before = read_by_peer(dat);
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.1", "Neu", "neu.example.org"));
  Json after = read_by_peer(dat);
  EXPECT_EQ(rewritten_by_peer(dat), kav::test::read_text(dat));
  EXPECT_EQ(kav::test::read_text(kav::test::with_suffix(dat, "_old")), original);
  Json servers = after["value"]["servers"]["value"]["value"];
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0], Json::parse(R"({"ip":{"type":"string","value":"neu.example.org"},
                                        "name":{"type":"string","value":"Neu"}})"));
  EXPECT_EQ(servers[1], before["value"]["servers"]["value"]["value"][0]);
  EXPECT_EQ(servers[2], before["value"]["servers"]["value"]["value"][1]);
  after["value"].erase("servers");
  Json rest = before;
  rest["value"].erase("servers");
  EXPECT_EQ(after, rest);

  // A known server (letter case aside) moves up unchanged, its non-ASCII name intact.
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.1", "ignored", "SECOND.example.org"));
  Json moved = read_by_peer(dat)["value"]["servers"]["value"]["value"];
  EXPECT_EQ(moved[0], before["value"]["servers"]["value"]["value"][1]);
  EXPECT_EQ(moved[0]["name"]["value"], "Zweiter \u00e9\u4e16\U0001F600");
}

std::string hex(std::string_view text) {
  return kav::test::to_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The game reads every text of the file with Java's DataInputStream.readUTF, which takes modified
// UTF-8 only: one name in four-byte UTF-8 and the game throws the whole server list away.
TEST_F(NbtPeer, TheGamesOwnReaderTakesEveryNameWeWrite) {
  const fs::path dat = kav::play::servers_dat_path("1.21.1");
  const std::string emoji = "Spa\xC3\x9F \xF0\x9F\x98\x80";
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.1", with_nul, "nul.example.org"));
  ASSERT_TRUE(kav::play::write_servers_dat("1.21.1", emoji, "emoji.example.org"));
  auto run = kav::test::run_program(std::string(KAV_TEST_GAME_RUNTIME) + "/bin/java",
                                    {"-cp", KAV_TEST_GAME_JAR, "kavtest.ServerList", kav::platform::path_text(dat)});
  ASSERT_EQ(run.exit_code, 0) << "the game's reader refused the file";
  EXPECT_EQ(run.out, hex(emoji) + " " + hex("emoji.example.org") + "\n" + hex(with_nul) + " " + hex("nul.example.org") + "\n");
}

}  // namespace
