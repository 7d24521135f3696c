#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kav::platform::protect_data;
using kav::platform::unprotect_data;

int mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Protect, RoundTripsWithAPrivateKeyOutsideTheLauncherHome) {
  kav::test::TempHome home;
  const std::string plain = R"([{"uuid":"0123","mc_token":"secret token"}])";
  auto blob = protect_data(plain, "kavelnor-account-store-label");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("secret token"), std::string::npos);

  const fs::path key = home.root() / "xdg-data" / "kavelnor-protect" / "key";
  EXPECT_EQ(kav::platform::protection_key_path(), key);
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600);
  EXPECT_EQ(mode_of(key.parent_path()), 0700);

  auto back = unprotect_data(*blob, "kavelnor-account-store-label");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, plain);

  // A fresh nonce each time, the same key.
  auto again = protect_data(plain, "kavelnor-account-store-label");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect_data(*again, "kavelnor-account-store-label").value_or(""), plain);
}

TEST(Protect, EmptyDataRoundTrips) {
  kav::test::TempHome home;
  auto blob = protect_data("", "label");
  ASSERT_TRUE(blob);
  EXPECT_EQ(unprotect_data(*blob, "label").value_or("x"), "");
}

TEST(Protect, AnotherLabelDamagedDataOrAnotherKeyFail) {
  kav::test::TempHome home;
  auto blob = protect_data("payload", "label-one");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(unprotect_data(*blob, "label-two"));
  EXPECT_FALSE(unprotect_data(*blob, ""));

  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{13}, blob->size() - 1}) {
    std::string damaged = *blob;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(unprotect_data(damaged, "label-one")) << "byte " << i;
  }
  EXPECT_FALSE(unprotect_data(blob->substr(0, blob->size() - 1), "label-one"));
  EXPECT_FALSE(unprotect_data("", "label-one"));

  // Another user's key (or a new machine): the old data cannot be read.
  const fs::path key = kav::platform::protection_key_path();
  kav::test::write_text(key, std::string(32, 'k'));
  EXPECT_FALSE(unprotect_data(*blob, "label-one"));
}

TEST(Protect, ABrokenKeyFileIsNeverReplaced) {
  kav::test::TempHome home;
  const fs::path key = kav::platform::protection_key_path();
  kav::test::write_text(key, "short");
  EXPECT_FALSE(protect_data("payload", "label"));
  EXPECT_EQ(kav::test::read_text(key), "short");
}

TEST(Protect, WithoutXdgDataHomeTheKeyLivesInTheHomeFolder) {
  kav::test::TempHome home;
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(kav::platform::protection_key_path(), home.profile() / ".local" / "share" / "kavelnor-protect" / "key");
  auto blob = protect_data("payload", "label");
  EXPECT_TRUE(blob);
  EXPECT_TRUE(fs::exists(home.profile() / ".local" / "share" / "kavelnor-protect" / "key"));
  setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

}  // namespace
