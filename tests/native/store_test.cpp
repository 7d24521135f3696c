/*
 * Tests the account store. save_accounts writes the list as compact JSON, protects it with
 * protect_data under store_label and writes it to accounts_path; load_accounts undoes these steps.
 * Loading is all or nothing: one record that breaks the rules, a changed blob or a different key
 * gives an empty list rather than a partial one. store_plain feeds chosen plain text through the
 * same protection, so the record rules can be checked without a save. The logout command and the
 * token-free account info are covered too.
 */
#include "accounts/store.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "platform/protect.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::accounts::Account;

// A fully filled account. Its token text is searched for in the raw file to show the file does not
// hold it as plain text.
Account steve() { return {"0123456789abcdef0123456789abcdef", "Steve", "2535", "M.refresh", "eyJtoken", 1767225600, "https://textures.example/skin"}; }

// Writes plain account text into the store exactly as a save would protect it.
void store_plain(std::string_view text) {
  auto blob = kav::platform::protect_data(text, kav::accounts::store_label);
  ASSERT_TRUE(blob);
  kav::test::write_text(kav::accounts::accounts_path(), *blob);
}

// The object form of that account, with keys in the order the saver writes them.
constexpr const char* good_object =
    R"({"uuid":"0123456789abcdef0123456789abcdef","name":"Steve","xuid":"2535","ms_refresh":"M.refresh","mc_token":"eyJtoken","mc_expires":1767225600,"skin_url":"https://textures.example/skin"})";

TEST(AccountStore, SavesProtectedCompactJsonAndLoadsItBack) {
  kav::test::TempHome home;
  ASSERT_TRUE(kav::accounts::save_accounts({steve()}));
  const fs::path file = home.appdata() / ".kavelnor" / "accounts.dat";
  ASSERT_EQ(kav::accounts::accounts_path(), file);
  std::string raw = kav::test::read_text(file);
  EXPECT_EQ(raw.find("eyJtoken"), std::string::npos);
#ifndef _WIN32
  // On POSIX the file must be readable and writable by its owner alone.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  // No .tmp sibling remains once the save returns.
  EXPECT_FALSE(fs::exists(kav::platform::path_text(file) + ".tmp"));

  auto plain = kav::platform::unprotect_data(raw, kav::accounts::store_label);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, std::string("[") + good_object + "]");
  EXPECT_EQ(kav::accounts::load_accounts(), std::vector<Account>{steve()});
}

TEST(AccountStore, ReadsRecordsByTheirRules) {
  kav::test::TempHome home;
  const std::string array_form =
      R"(["0123456789abcdef0123456789abcdef","Steve","2535","M.refresh","eyJtoken",1767225600,null])";
  // Objects may carry extra keys and may omit skin_url. An array record must have exactly seven
  // elements. Any missing field, duplicate key, fractional, negative or string expiry, wrong field
  // type, bare object, trailing text or non-JSON drops the whole list.
  struct Case {
    std::string text;
    std::size_t loaded;  // 0: the whole list is dropped
  } cases[] = {
      {std::string("[") + good_object + "]", 1},
      {std::string(" \n[") + good_object + "," + good_object + "]\n ", 2},
      {"[" + array_form + "]", 1},
      {R"([{"uuid":"u","name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":0,"extra":[1,{"a":2}]}])", 1},
      {"[]", 0},
      {std::string("[") + good_object + R"(,{"uuid":"u","name":"n","xuid":"","ms_refresh":"","mc_expires":1}])", 0},
      {R"([{"uuid":"u","uuid":"v","name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":1}])", 0},
      {R"([{"uuid":"u","name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":1.5}])", 0},
      {R"([{"uuid":"u","name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":-1}])", 0},
      {R"([{"uuid":"u","name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":"1"}])", 0},
      {R"([{"uuid":1,"name":"n","xuid":"","ms_refresh":"","mc_token":"t","mc_expires":1}])", 0},
      {R"([["u","n","","","t",1]])", 0},
      {R"([["u","n","","","t",1,null,null]])", 0},
      {std::string(good_object), 0},
      {std::string("[") + good_object + "] x", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) {
    store_plain(c.text);
    EXPECT_EQ(kav::accounts::load_accounts().size(), c.loaded) << c.text;
  }
}

TEST(AccountStore, AMissingSkinIsNoneAndEveryRecordIsWrittenBackAsAnObject) {
  kav::test::TempHome home;
  // A null seventh array element and an absent skin_url both load as none. The unknown cape key is
  // dropped, and both records are written back in object form.
  store_plain(R"([["u1","Alex","","r","t",5,null],{"uuid":"u2","name":"B","xuid":"x","ms_refresh":"","mc_token":"t","mc_expires":7,"cape":1}])");
  auto list = kav::accounts::load_accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].skin_url);
  EXPECT_FALSE(list[1].skin_url);
  EXPECT_EQ(kav::accounts::accounts_to_text(list),
            R"([{"uuid":"u1","name":"Alex","xuid":"","ms_refresh":"r","mc_token":"t","mc_expires":5,"skin_url":null},)"
            R"({"uuid":"u2","name":"B","xuid":"x","ms_refresh":"","mc_token":"t","mc_expires":7,"skin_url":null}])");
}

TEST(AccountStore, AnotherKeyOrADamagedFileGivesAnEmptyList) {
  kav::test::TempHome home;
  ASSERT_TRUE(kav::accounts::save_accounts({steve()}));
  const fs::path file = kav::accounts::accounts_path();
  std::string blob = kav::test::read_text(file);

  std::string damaged = blob;
  // Flipping one bit in the middle of the blob must make unprotection fail.
  damaged[damaged.size() / 2] ^= 0x20;
  kav::test::write_text(file, damaged);
  EXPECT_TRUE(kav::accounts::load_accounts().empty());

  kav::test::write_text(file, blob);
  ASSERT_EQ(kav::accounts::load_accounts().size(), 1u);
#ifndef _WIN32
  // Overwriting the key file with other bytes leaves the blob unreadable, and loading then gives
  // an empty list.
  kav::test::write_text(kav::platform::protection_key_path(), std::string(32, 'z'));
#else
  // Another user's file: Windows protects it under that user's keys (see the Windows layer's tests);
  // here a file protected under another label stands in.
  kav::test::write_text(file, *kav::platform::protect_data("[]", "another-label-of-28-letters"));
#endif
  EXPECT_TRUE(kav::accounts::load_accounts().empty());
#ifndef _WIN32
  EXPECT_EQ(kav::test::read_text(file), blob);  // nothing is repaired or deleted
#endif
}

TEST(AccountStore, ASaveReplacesTheWholeList) {
  kav::test::TempHome home;
  Account alex = steve();
  alex.name = "Alex";
  ASSERT_TRUE(kav::accounts::save_accounts({steve(), alex}));
  // The second save drops the first list's entries rather than merging with them.
  ASSERT_TRUE(kav::accounts::save_accounts({alex}));
  EXPECT_EQ(kav::accounts::load_accounts(), std::vector<Account>{alex});
}

TEST(AccountStore, LogoutDeletesTheStoreAndAlwaysAnswersNull) {
  kav::test::TempHome home;
  ASSERT_TRUE(kav::accounts::save_accounts({steve()}));
  // Done twice: logout answers null even when the store is already gone, and it ignores its
  // argument.
  for (int i = 0; i < 2; ++i) {
    kav::shell::Result answer = std::unexpected("not answered");
    ASSERT_TRUE(kav::shell::dispatch_command(kav::shell::command_table(), {}, "logout", {{"ignored", 1}},
                                             [&](kav::shell::Result r) { answer = std::move(r); }));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_FALSE(fs::exists(kav::accounts::accounts_path()));
  }
  EXPECT_TRUE(kav::accounts::load_accounts().empty());
}

TEST(AccountStore, AccountInfoCarriesNoToken) {
  // Only uuid, name and skin_url reach the info; the refresh text and the token stay out.
  auto j = kav::accounts::account_info_json(kav::accounts::account_info(steve()));
  EXPECT_EQ(kav::to_text(j),
            R"({"uuid":"0123456789abcdef0123456789abcdef","name":"Steve","skin_url":"https://textures.example/skin"})");
}

}  // namespace
