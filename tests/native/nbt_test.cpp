/*
 * Checks the NBT reader and writer on byte strings built with the helpers from fakes/nbt_bytes.h.
 * nbt_read_root parses a root compound, nbt_write_root turns it back into bytes, and
 * nbt_find_string looks up a string entry by name. The tests cover exact round trips, dropping the
 * root name and any trailing bytes, first-match lookup, and refusal of damaged input with one
 * German message. They also cover the limit of 64 nesting levels below the root.
 */
#include "play/nbt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i18n.h"
#include "fakes/nbt_bytes.h"

namespace {

namespace nbt = kav::test::nbt;
using kav::play::nbt_read_root;
using kav::play::nbt_write_root;

// Every kind once, with the values that break a careless codec: signed extremes, a NaN with a
// payload, text that is not UTF-8 (the game writes NUL as C0 80), an empty list of kind 0.
std::string every_kind() {
  // Builds fifteen top-level entries with kinds 1 to 12. The inner compound holds the key "same"
  // twice, so the round trip only matches if the reader keeps both entries in order and does not
  // merge them. "empty0" and "empty8" differ only in the declared element kind, so that kind must
  // be kept even with no elements.
  return nbt::root({
      nbt::entry(1, "byte", nbt::u8(0x80)),
      nbt::entry(2, "short", nbt::i16(-2)),
      nbt::entry(3, "int", nbt::i32(INT32_MIN)),
      nbt::entry(4, "long", nbt::i64(INT64_MIN + 1)),
      nbt::entry(5, "float", nbt::i32(0x7FC00123)),
      nbt::entry(6, "double", nbt::i64(0x7FF8000000000ABCll)),
      nbt::entry(7, "bytes", nbt::i32(3) + std::string("\x00\xFF\x7F", 3)),
      nbt::entry(8, "text", nbt::text("a\xC0\x80" "b\xED\xA0\xBD\xED\xB8\x80")),
      nbt::entry(9, "empty0", nbt::list(0, {})),
      nbt::entry(9, "empty8", nbt::list(8, {})),
      nbt::entry(9, "texts", nbt::list(8, {nbt::text("x"), nbt::text("")})),
      nbt::entry(10, "inner", nbt::compound({nbt::entry(3, "same", nbt::i32(1)), nbt::entry(3, "same", nbt::i32(2))})),
      nbt::entry(11, "ints", nbt::i32(2) + nbt::i32(-1) + nbt::i32(7)),
      nbt::entry(12, "longs", nbt::i32(1) + nbt::i64(-9)),
      nbt::entry(11, "no ints", nbt::i32(0)),
  });
}

TEST(Nbt, EveryKindIsWrittenBackByteForByte) {
  std::string file = every_kind();
  auto root = nbt_read_root(file);
  ASSERT_TRUE(root) << root.error();
  // The fifteen entries from every_kind are counted here, including the two empty lists and the
  // zero-length int array "no ints".
  EXPECT_EQ(root->entries.size(), 15u);
  // Byte-for-byte equality also proves that the float and double come back as raw bits, NaN
  // payload included.
  EXPECT_EQ(nbt_write_root(*root), file);
  // The string comes back exactly as stored, with C0 80 and the surrogate pairs, and is not
  // converted to standard UTF-8.
  EXPECT_EQ(kav::play::nbt_find_string(*root, "text"), "a\xC0\x80" "b\xED\xA0\xBD\xED\xB8\x80");
}

TEST(Nbt, ARootNameIsDroppedAndTrailingBytesIgnored) {
  // The root is written with the name "named" and followed by "junk". The expected output is the
  // helper's root without a name, so the writer emits no root name and the trailing bytes leave no
  // trace.
  auto root = nbt_read_root(nbt::root({nbt::entry(1, "b", nbt::u8(1))}, "named") + "junk");
  ASSERT_TRUE(root);
  EXPECT_EQ(nbt_write_root(*root), nbt::root({nbt::entry(1, "b", nbt::u8(1))}));
}

TEST(Nbt, FindStringTakesTheFirstStringOfThatName) {
  // The int entry named "ip" is passed over because it is not a string, and "IP" does not match
  // because case counts. Of the two "ip" strings, "first" wins.
  auto root = nbt_read_root(nbt::root({nbt::entry(3, "ip", nbt::i32(1)), nbt::entry(8, "IP", nbt::text("upper")),
                                       nbt::entry(8, "ip", nbt::text("first")), nbt::entry(8, "ip", nbt::text("2nd"))}));
  ASSERT_TRUE(root);
  EXPECT_EQ(kav::play::nbt_find_string(*root, "ip"), "first");
  EXPECT_EQ(kav::play::nbt_find_string(*root, "name"), std::nullopt);
}

TEST(Nbt, DamagedFilesAreRefused) {
  // The language is set to German because the expected error texts below are the German ones.
  kav::core::set_current_language("de");
  const std::string good = every_kind();
  // Cases in order: empty input, cut by one byte, cut after 20 bytes, root of kind 9, negative
  // list count, byte array of 1000 bytes in a short file, int array count 0x7FFFFFFF, kind 13, a
  // list of kind 13 with an element, a list of kind 0 with an element, and a string that announces
  // 5 bytes but carries 3.
  const std::vector<std::string> damaged = {
      "",
      good.substr(0, good.size() - 1),
      good.substr(0, 20),
      nbt::u8(9) + nbt::text("") + nbt::list(1, {}),                  // the root must be a compound
      nbt::root({nbt::entry(9, "l", nbt::u8(1) + nbt::i32(-1))}),      // negative count
      nbt::root({nbt::entry(7, "b", nbt::i32(1000))}),                 // longer than the file
      nbt::root({nbt::entry(11, "i", nbt::i32(0x7FFFFFFF))}),
      nbt::root({nbt::entry(13, "x", "")}),                            // no such kind
      nbt::root({nbt::entry(9, "l", nbt::list(13, {""}))}),            // elements of no kind
      nbt::root({nbt::entry(9, "l", nbt::list(0, {""}))}),
      nbt::root({nbt::entry(8, "s", nbt::i16(5) + "abc")}),
  };
  for (const auto& file : damaged) {
    auto root = nbt_read_root(file);
    ASSERT_FALSE(root) << testing::PrintToString(file);
    // Every kind of damage maps to the same message, so a failure here says nothing about which
    // check refused the file.
    EXPECT_EQ(root.error(), "servers.dat ist beschädigt");
  }
  // An empty list may name any kind, even none.
  EXPECT_TRUE(nbt_read_root(nbt::root({nbt::entry(9, "l", nbt::list(13, {}))})));
}

// `levels` lists nested below the root; the innermost holds `inner` (a byte) or nothing.
std::string nested_lists(int levels, bool inner) {
  // With levels = 1 the entry is a single list of bytes. Each further level wraps the payload in a
  // list of lists, so nested_lists(64, …) puts 64 lists below the root compound.
  std::string payload = inner ? nbt::list(1, {nbt::u8(5)}) : nbt::list(1, {});
  for (int i = 1; i < levels; ++i) payload = nbt::list(9, {payload});
  return nbt::root({nbt::entry(9, "deep", payload)});
}

TEST(Nbt, NestingIsBoundAtSixtyFourLevels) {
  kav::core::set_current_language("de");
  auto ok = nbt_read_root(nested_lists(64, false));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(nbt_write_root(*ok), nested_lists(64, false));
  // With 64 levels, an empty innermost list is accepted but one holding a byte is refused. Reading
  // an element of the 64th list therefore already counts as one level too deep.
  for (const auto& file : {nested_lists(65, false), nested_lists(64, true)})
    EXPECT_EQ(nbt_read_root(file).error(), "servers.dat ist zu tief verschachtelt");
  // Compounds count the same way.
  std::string deep = nbt::compound({});
  // deep starts as one compound and gains 64 wrappers, giving 65 nested compounds. Placed under a
  // root that is 66, which is refused.
  for (int i = 1; i < 65; ++i) deep = nbt::compound({nbt::entry(10, "c", deep)});
  EXPECT_EQ(nbt_read_root(nbt::root({nbt::entry(10, "c", deep)})).error(), "servers.dat ist zu tief verschachtelt");
  // Here deep itself is the root, so its 65 compounds are the root plus 64 below it, which is
  // accepted: the root does not count as a level.
  EXPECT_TRUE(nbt_read_root(nbt::u8(10) + nbt::text("") + deep));
}

}  // namespace
