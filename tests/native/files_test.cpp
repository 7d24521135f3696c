#include "core/files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/paths.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/native_path.h"
#include "testkit.h"

namespace kav::core {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}
#endif

using Writer = std::function<bool(const fs::path&, std::string_view)>;

std::vector<std::pair<std::string, Writer>> writers() {
  return {
      {"atomic", [](const fs::path& p, std::string_view b) { return write_file_atomic(p, b).has_value(); }},
      {"replace", [](const fs::path& p, std::string_view b) { return write_file_replace(p, b).has_value(); }},
  };
}

TEST(Files, BothWritersCreateFoldersReplaceTargetsAndLeaveNoTemporaryFile) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "c" / "file.json";
    ASSERT_TRUE(write(target, "first"));
    EXPECT_EQ(test::read_text(target), "first");
    ASSERT_TRUE(write(target, "second, longer"));
    EXPECT_EQ(test::read_text(target), "second, longer");
    ASSERT_TRUE(write(target, ""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(Files, AFailedRenameLeavesNoTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder as target: writing the temporary file works, the rename cannot.
  const fs::path target = dir.path() / "target";
  fs::create_directories(target / "inside");
  auto atomic = write_file_atomic(target, "x");
  ASSERT_FALSE(atomic);
  EXPECT_NE(atomic.error().find(kav::platform::path_text(target) + " nicht schreibbar: "), std::string::npos) << atomic.error();
  EXPECT_NE(atomic.error().find("(os error "), std::string::npos) << atomic.error();
  EXPECT_EQ(test::names_beside(target), std::vector<std::string>{});
  auto replace = write_file_replace(target, "x");
  ASSERT_FALSE(replace);
  const fs::path source = dir.path() / "source";
  test::write_text(source, "copy");
  EXPECT_FALSE(copy_file_replace(source, target, ".kavelnor-tmp"));
  EXPECT_EQ(test::names_beside(target), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(Files, AnUncreatableFolderIsNamedInTheMessage) {
  test::TempDir dir;
  test::write_text(dir.path() / "plain", "file, not folder");
  auto result = write_file_atomic(dir.path() / "plain" / "sub" / "x.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Ordner " + kav::platform::path_text(dir.path() / "plain" / "sub") + " nicht anlegbar: ", 0), 0u)
      << result.error();
  EXPECT_FALSE(write_file_replace(dir.path() / "plain" / "sub" / "x.json", "x"));
}

#ifndef _WIN32
// Windows has no modes: the launcher home lies in the user's own profile, and secrets are
// protected besides.
TEST(Files, OwnerOnlyFilesAndThePrivateLauncherHome) {
  test::TempHome home;
  const fs::path secret = launcher_home() / "accounts.dat";
  ASSERT_TRUE(write_file_replace(secret, "secret", {.owner_only = true}));
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(mode_of(launcher_home()), 0700u);
  // An existing readable file becomes private when rewritten as a secret.
  const fs::path other = home.root() / "other.dat";
  test::write_text(other, "x");
  fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(write_file_atomic(other, "secret", {.owner_only = true}));
  EXPECT_EQ(mode_of(other), 0600u);
  ASSERT_TRUE(write_file_atomic(home.root() / "plain.json", "{}"));
  EXPECT_NE(mode_of(home.root() / "plain.json") & 0044, 0u);
}
#endif

TEST(Files, ConcurrentWritersOfOneTargetNeverMixTheirData) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const fs::path target = dir.path() / "shared.json";
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (!stop) {
        std::string seen = test::read_text(target);
        if (!seen.empty() && seen != std::string(4096, 'a') && seen != std::string(8192, 'b')) ++torn;
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string bytes = t % 2 ? std::string(4096, 'a') : std::string(8192, 'b');
        for (int i = 0; i < 100; ++i) {
          if (!write(target, bytes)) ++failures;
        }
      });
    }
    for (auto& th : threads) th.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // The reader holds the file open nearly all the time; Windows replaces it regardless on NTFS
    // (the rename with POSIX semantics), Wine only between two of its reads.
    if (failures != 0)
      KAV_SKIP_UNDER_WINE("the rename with POSIX semantics (FileRenameInfoEx): " + std::to_string(failures) +
                          " of 400 writes waited in vain for the reader to close the file");
    EXPECT_EQ(failures, 0);
  }
}

TEST(Files, ReaderTellsMissingFromUnreadableAndNeverThrows) {
  test::TempDir dir;
  const fs::path good = dir.path() / "good.json";
  test::write_text(good, std::string(200000, 'x'));
  const fs::path folder = dir.path() / "folder.json";
  fs::create_directories(folder);
  const fs::path injected = dir.path() / "eio.json";
  test::write_text(injected, "data");
  platform::set_read_failure_for_tests(injected, std::make_error_code(std::errc::io_error));

  auto whole = read_file(good, 200000);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 200000u);

  struct Case {
    fs::path path;
    ReadFailure::Kind kind;
    std::errc error;
  };
  const Case cases[] = {
      {dir.path() / "absent.json", ReadFailure::Kind::Missing, std::errc::no_such_file_or_directory},
      {dir.path() / "no" / "such" / "folder.json", ReadFailure::Kind::Missing, std::errc::no_such_file_or_directory},
      {good / "below-a-file", ReadFailure::Kind::Missing, std::errc::not_a_directory},
      {folder, ReadFailure::Kind::Unreadable, std::errc::is_a_directory},
      {injected, ReadFailure::Kind::Unreadable, std::errc::io_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kav::platform::path_text(c.path));
    auto result = read_file(c.path, 1 << 20);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().error, std::make_error_code(c.error));
  }
  platform::set_read_failure_for_tests(injected, {});
  EXPECT_EQ(read_file(injected, 4).value_or(""), "data");
}

#ifndef _WIN32  // named pipes, sockets and /dev/null are Linux things; the Windows layer has its own tests
// Whatever stands under a name, opening it returns at once, and only a regular file is read.
TEST(Files, OnlyRegularFilesAreReadAndOpeningNeverWaits) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "pipe.json";
  test::make_fifo(fifo);
  const fs::path fifo_link = dir.path() / "link-to-pipe.json";
  fs::create_symlink(fifo, fifo_link);
  const fs::path socket = dir.path() / "socket.json";
  test::make_socket(socket);
  const fs::path device_link = dir.path() / "device.json";
  fs::create_symlink("/dev/null", device_link);

  struct Case {
    std::string what;
    std::function<std::expected<std::string, ReadFailure>(const fs::path&)> read;
  };
  const Case readers[] = {
      {"whole", [](const fs::path& p) { return read_file(p, 1 << 20); }},
      {"start", [](const fs::path& p) { return read_file_start(p, 100); }},
      {"open", [](const fs::path& p) -> std::expected<std::string, ReadFailure> {
         auto file = open_file(p);
         if (!file) return std::unexpected(file.error());
         return std::string("opened");
       }},
  };
  for (const auto& reader : readers) {
    for (const fs::path& path : {fifo, fifo_link, socket, device_link}) {
      SCOPED_TRACE(reader.what + " " + kav::platform::path_text(path.filename()));
      std::optional<std::expected<std::string, ReadFailure>> result;
      EXPECT_TRUE(test::returns_promptly([&] { result = reader.read(path); }, {fifo}));
      ASSERT_TRUE(result.has_value());
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().kind, ReadFailure::Kind::Unreadable);
      EXPECT_EQ(result->error().error, platform::make_error_code(platform::FileRefusal::NotRegularFile));
      EXPECT_EQ(os_error_text(result->error().error), "not a regular file");
    }
  }
}
#endif

// A file above its reader's bound is refused from its size: a huge sparse file comes back at once.
TEST(Files, AFileAboveTheBoundIsRefusedUnread) {
  test::TempDir dir;
  const fs::path file = dir.path() / "record.json";
  test::write_text(file, std::string(1000, 'x'));
  EXPECT_EQ(read_file(file, 1000).value_or("").size(), 1000u);
  for (std::uint64_t bound : {0ull, 999ull}) {
    auto refused = read_file(file, bound);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ReadFailure::Kind::Unreadable);
    EXPECT_EQ(refused.error().error, std::errc::file_too_large);
  }
  EXPECT_EQ(read_file_start(file, 10).value_or(""), std::string(10, 'x'));

  const fs::path huge = dir.path() / "huge.json";
  test::write_text(huge, "{}");
  test::make_sparse(huge, std::uint64_t{1} << 36);  // 64 GiB of holes
  const auto started = std::chrono::steady_clock::now();
  auto refused = read_file(huge, 4 << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::scaled(std::chrono::seconds(2)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, std::errc::file_too_large);
  EXPECT_EQ(read_file_start(huge, 2).value_or(""), "{}");
}

// The three writers with the ending of their temporary files.
struct NamedWriter {
  std::string name;
  std::string suffix;
  std::function<bool(const fs::path&, std::string_view)> write;
};

std::vector<NamedWriter> all_writers(const fs::path& source_dir) {
  return {
      {"atomic", ".part", [](const fs::path& p, std::string_view b) { return write_file_atomic(p, b).has_value(); }},
      {"replace", ".tmp", [](const fs::path& p, std::string_view b) { return write_file_replace(p, b).has_value(); }},
      {"copy", ".kavelnor-tmp",
       [source_dir](const fs::path& p, std::string_view b) {
         const fs::path source = source_dir / "source";
         test::write_text(source, b);
         return copy_file_replace(source, p, ".kavelnor-tmp").has_value();
       }},
  };
}

// Two writers never share a temporary file, and a long target name still leaves room for the
// temporary name's own part.
TEST(Files, TemporaryNamesAreFreshBesideTheTargetAndFitBesideALongName) {
  test::TempDir dir;
  const fs::path target = dir.path() / "servers.json";
  auto first = platform::TemporaryFile::create(target, ".tmp", false);
  auto second = platform::TemporaryFile::create(target, ".tmp", false);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  for (const auto* tmp : {&*first, &*second}) {
    EXPECT_EQ(tmp->path().parent_path(), dir.path());
    EXPECT_TRUE(platform::path_text(tmp->path().filename()).starts_with("servers.json."));
    EXPECT_TRUE(platform::is_any_temporary_name(tmp->path().filename(), ".tmp"));
    EXPECT_FALSE(platform::is_any_temporary_name(tmp->path().filename(), ".part"));
  }
  EXPECT_FALSE(platform::is_any_temporary_name("servers.json.backup.tmp", ".tmp"));
  EXPECT_FALSE(platform::is_any_temporary_name("servers.json.0123456789ABCDEF.tmp", ".tmp"));
  // The fixed name of earlier versions is no name of a new write's; its own target's write removes
  // it (see the stale files' test below).
  EXPECT_FALSE(platform::is_any_temporary_name("servers.json.tmp", ".tmp"));
  const fs::path kept = first->path();
  first = std::move(second);  // the file given up goes
  EXPECT_FALSE(fs::exists(kept));

  const fs::path long_target = dir.path() / platform::path_from_text(std::string(240, 'm') + ".jar");
  for (const auto& w : all_writers(dir.path())) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(w.write(long_target, "long")) << w.name;
    EXPECT_EQ(test::read_text(long_target), "long");
  }
}

std::int64_t hour_ago() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
         3600;
}

// A temporary file that a cut-off write left, of any target and any writer, goes once it is stale
// at a later write of another target in its folder; the fixed name that earlier versions wrote
// through goes at a write of its own target. Anything else under a temporary name stays: a file
// still being written, a link, a pipe, a folder, another user's file, a name that only looks alike.
TEST(Files, StaleTemporaryFilesGoOnlyWhenTheyAreRegularFilesOfOurs) {
  test::TempDir sources;
  for (const auto& w : all_writers(sources.path())) {
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    const fs::path target = dir.path() / "record.json";
    const auto in_dir = [&](const std::string& name) { return dir.path() / platform::path_from_text(name); };
    const auto beside = [&](const std::string& middle) { return in_dir("record.json" + middle + w.suffix); };
    // Left by a killed import, a download and a record's write, whichever writer comes next.
    const std::vector<fs::path> stale = {
        beside(".00112233aabbccdd"),
        in_dir("big.jar.0123456789abcdef.kavelnor-tmp"),
        in_dir("Grüße.zip.fedcba9876543210.kavelnor-tmp"),
        in_dir("0a1b2c3d4e5f.00000000ffffffff.part"),
        in_dir("servers.json.abcdefabcdef0123.tmp"),
    };
    const fs::path stale_old_name = beside("");
    const fs::path fresh = beside(".8899aabbccddeeff");
    const std::vector<fs::path> alike = {
        beside(".not-a-temporary"),
        // Another stem than the stale one above: on Windows the two would name one file.
        in_dir("mod.jar.0123456789ABCDEF.kavelnor-tmp"),
        in_dir("big.jar.0123456789abcdef.kavelnor-tmp.bak"),
        in_dir("big.jar.0123456789abcde.kavelnor-tmp"),
        in_dir("notes.0123456789abcdef.txt"),
        in_dir(".0123456789abcdef.part"),
        in_dir("big.jar.part"),
    };
    const fs::path folder = beside(".0000000000000000");
    for (const fs::path& p : stale) test::write_text(p, "left");
    for (const fs::path& p : alike) test::write_text(p, "left");
    test::write_text(stale_old_name, "left");
    test::write_text(fresh, "being written");
    fs::create_directories(folder);
    std::vector<fs::path> kept = alike;
    kept.push_back(fresh);
    kept.push_back(folder);
#ifndef _WIN32
    const fs::path outside = dir.path() / "outside.txt";
    test::write_text(outside, "outside");
    const fs::path link = beside(".1111111111111111");
    fs::create_symlink(outside, link);
    const fs::path pipe = beside(".2222222222222222");
    test::make_fifo(pipe);
    kept.push_back(link);
    kept.push_back(pipe);
    if (geteuid() == 0) {
      const fs::path foreign = beside(".3333333333333333");
      test::write_text(foreign, "not ours");
      ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
      test::set_file_time(foreign, hour_ago());
      kept.push_back(foreign);
    }
#endif
    for (const fs::path& p : stale) test::set_file_time(p, hour_ago());
    for (const fs::path& p : alike) test::set_file_time(p, hour_ago());
    test::set_file_time(stale_old_name, hour_ago());
    test::set_file_time(folder, hour_ago());
    const auto expect_kept = [&] {
      for (const fs::path& p : kept) {
        std::error_code error;
        EXPECT_TRUE(fs::exists(fs::symlink_status(p, error))) << platform::path_text(p.filename());
      }
    };

    ASSERT_TRUE(w.write(dir.path() / "other.json", "new"));
    for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << platform::path_text(p.filename());
    EXPECT_TRUE(fs::exists(stale_old_name));
    expect_kept();

    ASSERT_TRUE(w.write(target, "new"));
    EXPECT_EQ(test::read_text(target), "new");
    EXPECT_FALSE(fs::exists(stale_old_name));
    expect_kept();
#ifndef _WIN32
    EXPECT_EQ(test::read_text(outside), "outside");
#endif
  }
}

// A folder written in again later is looked through again, so a temporary file that a write cut
// off left there after the first look still goes once it is stale.
TEST(Files, ALaterWriteInAFolderRemovesWhatWentStaleSinceItsFirstLook) {
  test::TempDir sources;
  for (const auto& w : all_writers(sources.path())) {
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    std::uint64_t now = platform::unix_millis();
    platform::ScopedClock clock([&] { return now; });
    ASSERT_TRUE(w.write(dir.path() / "first.json", "first"));
    const fs::path left = dir.path() / platform::path_from_text("cut.json.0123456789abcdef" + w.suffix);
    test::write_text(left, "left");
    now += 11 * 60 * 1000;
    ASSERT_TRUE(w.write(dir.path() / "second.json", "second"));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(test::read_text(dir.path() / "first.json"), "first");
  }
}

// Each new temporary file costs about the same however many files its folder holds already: the
// folder is not read through again for every one, so filling a folder of n files costs n, not n².
TEST(Files, TemporaryFilesInALargeFolderAreMadeWithoutReadingItEachTime) {
#ifdef _WIN32
  // Wine finds every name it opens by reading its folder, so each new file there costs n whatever
  // the launcher does, and the two cannot be told apart.
  GTEST_SKIP() << "under Wine each file created in a folder reads the folder";
#endif
  test::TempDir dir;
  for (int i = 0; i < 20000; ++i) std::ofstream(dir.path() / platform::path_from_text("object-" + std::to_string(i)));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    auto tmp = create_temporary(dir.path() / platform::path_from_text("new-" + std::to_string(i)), ".part", false);
    ASSERT_TRUE(tmp);
  }
  const auto limit = test::scaled(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - started, limit) << test::limit_text(limit);
}

#ifndef _WIN32
// A copy is readable by whom its source is readable by, no more; a secret stays private.
TEST(Files, ACopyKeepsItsSourcesPermissions) {
  test::TempDir dir;
  const fs::path source = dir.path() / "launcher_profiles.json";
  test::write_text(source, "{}");
  for (unsigned mode : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(mode);
    fs::permissions(source, static_cast<fs::perms>(mode));
    const fs::path copy = dir.path() / "backup.json";
    ASSERT_TRUE(copy_file_replace(source, copy, ".kavelnor-tmp"));
    EXPECT_EQ(mode_of(copy), mode);
  }
}

// A record that is a link is set aside as that link: renamed, never read, and nothing of what it
// points to is copied into the home. A damaged regular record is copied aside for its owner only.
TEST(Files, SettingADamagedRecordAsideNeverFollowsALink) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "elsewhere" / "secret.txt";
  test::write_text(outside, "not a record");
  fs::permissions(outside, static_cast<fs::perms>(0644));
  const fs::path record = dir.path() / "home" / "servers.json";
  fs::create_directories(record.parent_path());
  const auto valid = [](std::string_view text) { return text.starts_with("["); };
  platform::ScopedClock clock([] { return std::uint64_t{5000}; });

  for (const fs::path& points_to : {outside, dir.path() / "elsewhere" / "missing.txt"}) {
    SCOPED_TRACE(kav::platform::path_text(points_to));
    fs::remove_all(record.parent_path());
    fs::create_directories(record.parent_path());
    fs::create_symlink(points_to, record);
    ASSERT_TRUE(keep_damaged_aside(record, record_limit, valid));
    const fs::path aside = dir.path() / "home" / "servers.json.damaged-5000";
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
    EXPECT_EQ(fs::read_symlink(aside), points_to);
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    EXPECT_EQ(test::read_text(outside), "not a record");
  }

  fs::remove_all(record.parent_path());
  test::write_text(record, "{damaged");
  fs::permissions(record, static_cast<fs::perms>(0644));
  ASSERT_TRUE(keep_damaged_aside(record, record_limit, valid));
  const fs::path aside = dir.path() / "home" / "servers.json.damaged-5000";
  EXPECT_EQ(test::read_text(aside), "{damaged");
  EXPECT_EQ(mode_of(aside), 0600u);
  EXPECT_EQ(test::read_text(record), "{damaged");
}
#endif

}  // namespace
}  // namespace kav::core
