// The Win32 platform layer itself: data protection, the SRV lookup, reading only files on a disk,
// starting programs with CreateProcessW, the process list and command lines the watcher reads, taskkill, the recycle
// bin and the code page of the argument file. Built for Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "fakes/fake_dns.h"
#include "platform/dns.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "platform/trash.h"
#include "platform/windows/start.h"
#include "shell/recycle.h"
#include "play/watcher.h"
#include "testkit.h"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + test::scaled(limit); std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Starts the stand-in for javaw.exe with its output in `log`; `program` may be a copy of it.
std::uint32_t start_stand_in(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
  auto output = open_game_output(log);
  EXPECT_TRUE(output) << output.error();
  auto pid = start_game_process(program, args, log.parent_path(), std::move(*output));
  EXPECT_TRUE(pid) << pid.error();
  return pid.value_or(0);
}

TEST(Win32Protect, RoundTripsForThisUserAndLabelOnly) {
  for (const std::string& plain : {std::string(), std::string("[{\"name\":\"Steve\"}]"), std::string(5000, 'x')}) {
    auto blob = protect_data(plain, "kavelnor-konten-schutzsiegel");
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(blob->find("Steve"), std::string::npos);
    auto back = unprotect_data(*blob, "kavelnor-konten-schutzsiegel");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
    EXPECT_FALSE(unprotect_data(*blob, "kavelnor-konten-schutzsiegeL"));
    std::string damaged = *blob;
    damaged[damaged.size() - 20] ^= 0x01;
    EXPECT_FALSE(unprotect_data(damaged, "kavelnor-konten-schutzsiegel"));
  }
}

TEST(Win32Protect, AFileOfAnotherUsersKeyIsRefused) {
  auto blob = protect_data("secret", "label");
  ASSERT_TRUE(blob);
  // Bytes 24 to 39 of a protected blob name the user's master key; another user's file names one
  // that this user does not have.
  ASSERT_GT(blob->size(), 40u);
  std::string foreign = *blob;
  for (std::size_t i = 24; i < 40; ++i) foreign[i] = static_cast<char>(foreign[i] ^ 0x5A);
  KAV_SKIP_UNDER_WINE("per-user master keys of data protection (one key serves every blob)");
  EXPECT_FALSE(unprotect_data(foreign, "label"));
}

TEST(Win32Dns, SrvRecordsComeFromTheGivenServer) {
  test::FakeDns dns;
  ASSERT_EQ(dns.port(), 53) << "DnsQuery_W asks no other port";
  dns.add_srv("_minecraft._tcp.play.kavelnor.test", "mc.kavelnor.test.", 25599);
  ScopedDnsServer use(dns.port());
  auto found = query_srv("_minecraft._tcp.play.kavelnor.test");
  if (!found)
    KAV_SKIP_UNDER_WINE("SRV answers in DnsQuery_W as Windows reads them (" + std::to_string(dns.questions().size()) +
                        " question reached the server, no record came back)");
  ASSERT_TRUE(found) << dns.questions().size() << " questions reached the server";
  EXPECT_EQ(found->target, "mc.kavelnor.test");
  EXPECT_EQ(found->port, 25599);
  EXPECT_FALSE(query_srv("_minecraft._tcp.none.kavelnor.test"));
  EXPECT_EQ(dns.questions(), (std::vector<std::string>{"_minecraft._tcp.play.kavelnor.test",
                                                        "_minecraft._tcp.none.kavelnor.test"}));
}

TEST(Win32Dns, HostNamesComeFromTheResolverOrWithATestServerFromItAlone) {
  // Without a test server: the system's resolver, which reads an address literal itself.
  EXPECT_EQ(resolve_host("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolve_host("::1"), std::vector<std::string>{"::1"});
  EXPECT_TRUE(resolve_host("").empty());

  test::FakeDns dns;
  ASSERT_EQ(dns.port(), 53) << "DnsQuery_W asks no other port";
  ScopedDnsServer use(dns.port());
  const auto local = resolve_host("LocalHost");
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  EXPECT_EQ(resolve_host("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(dns.questions().empty()) << "localhost and address literals are answered without a question";
  // The fake knows no addresses: both questions reach it, and no answer comes from elsewhere.
  EXPECT_TRUE(resolve_host("nowhere.kavelnor.test").empty());
  EXPECT_EQ(dns.questions(), (std::vector<std::string>{"nowhere.kavelnor.test", "nowhere.kavelnor.test"}));
}

TEST(Win32Start, ArgumentsAreQuotedTheWayTheCRuntimeReadsThemBack) {
  struct Case {
    std::wstring arg, quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"with space", L"\"with space\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::quote_argument(c.arg), c.quoted);
}

TEST(Win32Start, TheProgramGetsEveryArgumentIntact) {
  test::TempDir dir;
  const std::vector<std::string> args{"with space", "say \"hi\"", "back\\slash\\", "two\\\\\"quote", "",
                                      "J\xC3\xB6rg \xE2\x9C\x93", "tab\there", "@C:\\x y\\launch.args"};
  const fs::path log = dir.path() / "out.log";
  std::uint32_t pid = start_stand_in(test::quick_program(), args, log);
  ASSERT_NE(pid, 0u);
  std::vector<std::string> got;
  ASSERT_TRUE(wait_for([&] {
    got.clear();
    for (const std::string& line : lines_of(test::read_text(log))) got.push_back(Json::parse(line).get<std::string>());
    return got.size() == args.size();
  })) << test::read_text(log);
  EXPECT_EQ(got, args);
}

// Ends a process the test started, without taskkill.
void end_process(std::uint32_t pid) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
}

// Whatever stands under a name, opening it returns at once, and only a file on a disk is read or
// copied: a pipe or a device (which a read would wait on) is refused as not a regular file.
TEST(Win32Files, OnlyFilesOnADiskAreOpenedAndOpeningNeverWaits) {
  test::TempDir dir;
  const std::wstring pipe_name = L"\\\\.\\pipe\\kavelnor-test-" + std::to_wstring(GetCurrentProcessId());
  // One waiting instance of the pipe for each of the three openings: an instance a client has
  // closed stays busy until its server disconnects it.
  std::vector<win::Handle> pipes;
  for (int i = 0; i < 3; ++i) {
    pipes.emplace_back(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 3, 4096, 4096,
                                        0, nullptr));
    ASSERT_TRUE(pipes.back());
  }
  const auto not_regular = make_error_code(FileRefusal::NotRegularFile);
  struct Case {
    fs::path path;
    std::error_code error;
  };
  const Case cases[] = {
      {pipe_name, not_regular},
      {fs::path(L"NUL"), not_regular},
      {dir.path(), std::make_error_code(std::errc::is_a_directory)},
      {dir.path() / "missing.json", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kav::platform::path_text(c.path));
    std::optional<std::error_code> opened, read, copied;
    EXPECT_TRUE(test::returns_promptly([&] {
      auto file = ReadableFile::open(c.path);
      opened = file ? std::error_code{} : file.error();
      std::string out;
      read = read_whole_file(c.path, out, 1 << 20);
      auto copy = TemporaryFile::create(dir.path() / "copy", ".tmp", false);
      copied = copy ? copy->copy_from(c.path) : copy.error();
    }, {}));
    EXPECT_EQ(opened, c.error);
    EXPECT_EQ(read, c.error);
    EXPECT_EQ(copied, c.error);
    EXPECT_FALSE(fs::exists(dir.path() / "copy"));
    EXPECT_EQ(test::names_beside(dir.path() / "copy"), std::vector<std::string>{});
  }
}

TEST(Win32Files, ReadsKeepTheirBoundAndCopiesAreWhole) {
  test::TempDir dir;
  const fs::path file = dir.path() / L"r\u00e4cord.json";
  test::write_text(file, "0123456789");
  std::string out;
  EXPECT_EQ(read_whole_file(file, out, 9), std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_whole_file(file, out, 10), std::error_code{});
  EXPECT_EQ(out, "0123456789");
  auto opened = ReadableFile::open(file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 10u);
  std::string piece;
  EXPECT_FALSE(opened->read_at(7, 100, piece));
  EXPECT_EQ(piece, "789");
  piece.clear();
  EXPECT_FALSE(opened->read_at(20, 5, piece));
  EXPECT_EQ(piece, "");
  // A copy while the source is held open for reading, as the launcher's readers hold it.
  auto copy = TemporaryFile::create(dir.path() / "copy.json", ".tmp", false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->copy_from(file), std::error_code{});
  EXPECT_EQ(copy->replace(dir.path() / "copy.json"), std::error_code{});
  EXPECT_EQ(test::read_text(dir.path() / "copy.json"), "0123456789");
}

// The launcher's readers share deletion, so a new version of a record replaces the old one while
// they read it; they finish reading the old file, and the next reader sees the new one.
TEST(Win32Files, AReaderHoldingTheTargetOpenDoesNotStopItsReplacement) {
  test::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  test::write_text(target, "old");
  test::write_text(dir.path() / "settings.json.tmp", "new");
  auto reader = ReadableFile::open(target);
  ASSERT_TRUE(reader);
  std::error_code replaced;
  const auto started = std::chrono::steady_clock::now();
  replaced = replace_file(dir.path() / "settings.json.tmp", target);
  const auto took = std::chrono::steady_clock::now() - started;
  if (replaced)
    KAV_SKIP_UNDER_WINE("the rename with POSIX semantics (FileRenameInfoEx) that replaces a file others hold open");
  ASSERT_EQ(replaced, std::error_code{});
  EXPECT_LT(took, test::scaled(500ms)) << "the replacement waited for the reader";
  std::string seen;
  EXPECT_FALSE(reader->read_at(0, 100, seen));
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(test::read_text(target), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

// A link under a writer's old temporary name, or in the place of a damaged record, is never
// followed: the writers make their files new (CREATE_NEW, the reparse point itself opened), and a
// record that is a link is set aside as that link.
TEST(Win32Files, LinksAtTemporaryNamesAndRecordsAreNeverFollowed) {
  KAV_SKIP_UNDER_WINE("symbolic links as reparse points (its links are neither refused by CREATE_NEW nor opened as links)");
  test::TempDir dir;
  const fs::path outside = dir.path() / L"drau\u00dfen.txt";
  test::write_text(outside, "outside");
  const auto link = [&](const fs::path& at) {
    return CreateSymbolicLinkW(at.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  };
  const fs::path record = dir.path() / "home" / "servers.json";
  fs::create_directories(record.parent_path());
  if (!link(kav::test::with_suffix(record, ".tmp")))
    GTEST_SKIP() << "this account may not create symbolic links (developer mode is off)";
  ASSERT_TRUE(link(kav::test::with_suffix(record, ".part")));
  ASSERT_TRUE(core::write_file_replace(record, "[]"));
  ASSERT_TRUE(core::write_file_atomic(record, "[1]"));
  EXPECT_EQ(test::read_text(record), "[1]");
  EXPECT_FALSE(GetFileAttributesW(record.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(test::read_text(outside), "outside");
  EXPECT_EQ(create_new_empty_file(kav::test::with_suffix(record, ".tmp")), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(test::read_text(outside), "outside");

  fs::remove(record);
  ASSERT_TRUE(link(record));
  ASSERT_TRUE(core::keep_damaged_aside(record, 1 << 20, [](std::string_view) { return false; }));
  EXPECT_EQ(GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(record.parent_path()))
    if (entry.path().filename().wstring().starts_with(L"servers.json.damaged-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(GetFileAttributesW(aside[0].c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(test::read_text(outside), "outside");
}

class Win32Processes : public ::testing::Test {
 protected:
  // A copy of the stand-in named like the game's Java, which stays until it is ended.
  Win32Processes() {
    fs::create_directories(javaw.parent_path());
    fs::copy_file(test::quick_program(), javaw);
  }
  test::TempDir dir;
  const fs::path javaw = dir.path() / "runtime" / "bin" / "javaw.exe";
  test::ScopedEnv stay{"KAV_ECHO_STAY_MS", "30000"};
};

TEST_F(Win32Processes, TheGameIsFoundByItsNameAndCommandLine) {
  const fs::path log = dir.path() / "out.log";
  std::uint32_t pid = start_stand_in(javaw, {"-Xmx2G", "@C:\\Kavelnor Home\\instances\\1.21.4\\launch.args"}, log);
  ASSERT_NE(pid, 0u);
  std::optional<ProcessEntry> entry;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& p : list_processes())
      if (p.pid == pid) entry = p;
    return entry.has_value();
  }));
  EXPECT_EQ(entry->name, "javaw.exe");
  EXPECT_TRUE(is_java_program_name(entry->name));
  EXPECT_TRUE(is_java_program_name("java.exe"));
  EXPECT_FALSE(is_java_program_name("java"));
  auto line = process_command_line(pid);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"@C:\\Kavelnor Home\\instances\\1.21.4\\launch.args\""), std::string::npos) << *line;
  EXPECT_NE(line->find(kav::platform::path_text(javaw)), std::string::npos) << *line;
  EXPECT_TRUE(process_start_time(pid));
  end_process(pid);
  EXPECT_TRUE(wait_for([&] { return !process_start_time(pid); })) << "an ended process has no start time";
}

// The watcher finds the game the way the launcher starts it: javaw.exe with the argument file in
// the instance's folder, written in any case, and names the folder as it is spelled on disk.
TEST_F(Win32Processes, TheWatcherFindsTheGameByTheInstanceInItsCommandLine) {
  test::TempHome home;
  fs::create_directories(core::instance_dir("Fabric-1.21"));
  const std::string args_file = "@" + kav::platform::path_text(core::instances_dir() / "FABRIC-1.21" / "launch.args");
  std::uint32_t pid = start_stand_in(javaw, {"-Xmx2G", args_file}, dir.path() / "out.log");
  ASSERT_NE(pid, 0u);
  std::optional<play::FoundGame> found;
  EXPECT_TRUE(wait_for([&] {
    found = play::find_game_process();
    return found && found->pid == pid;
  })) << (found ? found->pid : 0) << " found instead of " << pid;
  if (found) {
    EXPECT_EQ(found->mc, "Fabric-1.21");
    EXPECT_EQ(found->start_time, process_start_time(pid));
  }
  end_process(pid);
  EXPECT_TRUE(wait_for([&] { return !play::find_game_process(); })) << "an ended game is still found";
}

TEST_F(Win32Processes, TaskkillEndsTheGameAndItsChildButOnlyTheProcessThatWasRecorded) {
  test::ScopedEnv child{"KAV_ECHO_CHILD", "1"};
  const fs::path log = dir.path() / "out.log";
  std::uint32_t pid = start_stand_in(javaw, {"game"}, log);
  ASSERT_NE(pid, 0u);
  std::uint32_t child_pid = 0;
  ASSERT_TRUE(wait_for([&] {
    const std::string text = test::read_text(log);
    if (!text.starts_with("child ")) return false;
    child_pid = static_cast<std::uint32_t>(std::stoul(text.substr(6)));
    return true;
  }));
  auto started = process_start_time(pid);
  ASSERT_TRUE(started);
  ASSERT_TRUE(process_start_time(child_pid));
  // A start time that is not the process's: an id taken over by another program is left alone.
  EXPECT_FALSE(kill_process_tree(pid, *started + 1));
  EXPECT_TRUE(process_start_time(pid));
  if (test::running_under_wine()) {
    end_process(child_pid);
    end_process(pid);
  }
  KAV_SKIP_UNDER_WINE("taskkill's /T option (its taskkill knows only /f, /im and /pid)");
  EXPECT_TRUE(kill_process_tree(pid, *started));
  EXPECT_TRUE(wait_for([&] { return !process_start_time(pid) && !process_start_time(child_pid); }))
      << "taskkill /T left " << (process_start_time(pid) ? "the game" : "the child");
}

TEST_F(Win32Processes, TheEndOfTheGameIsReportedOnce) {
  const fs::path log = dir.path() / "out.log";
  auto output = open_game_output(log);
  ASSERT_TRUE(output) << output.error();
  std::atomic<int> ended = 0;
  auto pid = start_game_process(javaw, {"game"}, dir.path(), std::move(*output), [&] { ++ended; });
  ASSERT_TRUE(pid) << pid.error();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ended, 0) << "the game is still running";
  end_process(*pid);
  EXPECT_TRUE(wait_for([&] { return ended == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ended, 1);
}

TEST(Win32Trash, MovesToTheRecycleBinAndCountsAMissingPathAsDone) {
  test::TempDir dir;
  const fs::path file = dir.path() / "Bild \xC3\xA4.png";
  test::write_text(file, "png");
  ASSERT_TRUE(move_to_trash(file));
  EXPECT_FALSE(fs::exists(file));
  if (test::running_under_wine()) {
    EXPECT_EQ(test::read_text(test::trash_files() / "Bild \xC3\xA4.png"), "png");
  }
  EXPECT_TRUE(move_to_trash(dir.path() / "never-there"));
}

// Only "file not found" and "path not found" mean that there is nothing left to move. A path that
// cannot even be looked at is a failure: a name Windows refuses, or wildcards, which the shell
// would read as a pattern of files to recycle.
TEST(Win32Trash, APathThatCannotBeLookedAtIsAFailureNeverDone) {
  test::TempDir dir;
  test::write_text(dir.path() / "a.png", "a");
  test::write_text(dir.path() / "b.png", "b");
  for (const fs::path& path : {dir.path() / "a<b.png", dir.path() / "*.png", dir.path() / "?.png"}) {
    SCOPED_TRACE(path_text(path));
    auto moved = move_to_trash(path);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, ERROR_INVALID_NAME) << moved.error().text;
    EXPECT_FALSE(moved.error().in_use);
    EXPECT_FALSE(moved.error().text.empty());
  }
  EXPECT_EQ(test::read_text(dir.path() / "a.png"), "a");
  EXPECT_EQ(test::read_text(dir.path() / "b.png"), "b");
  // Not there, or below a file: already gone.
  EXPECT_TRUE(move_to_trash(dir.path() / "never-there"));
  EXPECT_TRUE(move_to_trash(dir.path() / "never-there" / "below"));
  EXPECT_TRUE(move_to_trash(dir.path() / "a.png" / "below"));
  EXPECT_TRUE(fs::exists(dir.path() / "a.png"));
}

TEST(Win32Trash, AFileHeldOpenIsInUse) {
  test::TempDir dir;
  const fs::path file = dir.path() / "latest.log";
  test::write_text(file, "log");
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto moved = move_to_trash(file);
  CloseHandle(held);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(fs::exists(file));
  if (test::running_under_wine()) {
    // Wine cannot move a held file into its trash and offers to delete it for good instead;
    // with nobody there to say yes, that is a refusal, and the file stays.
    EXPECT_EQ(moved.error().code, ERROR_CANCELLED) << moved.error().text;
    EXPECT_FALSE(moved.error().in_use);
  } else {
    EXPECT_TRUE(moved.error().in_use) << moved.error().code << " " << moved.error().text;
  }
}

// Only another program holding the file is "in use"; the shell's old codes for access denied
// (120) and for an invalid or too long path (124) are failures with their code and a text of
// their own, not the system's text for the same number.
TEST(Win32Trash, OnlyASharingOrLockViolationCountsAsInUse) {
  test::LanguageGuard language;
  core::set_current_language("de");
  struct Case {
    int code;
    bool in_use;
    std::string message;
  };
  const Case cases[] = {
      {32, true, "Die Datei wird gerade benutzt. Schließ zuerst Minecraft."},
      {33, true, "Die Datei wird gerade benutzt. Schließ zuerst Minecraft."},
      {120, false, "Löschen fehlgeschlagen (Fehler 120)"},
      {124, false, "Löschen fehlgeschlagen (Fehler 124)"},
      {5, false, "Löschen fehlgeschlagen (Fehler 5)"},
  };
  for (const Case& c : cases) {
    const TrashFailure failure = trash_failure(c.code);
    EXPECT_EQ(failure.in_use, c.in_use) << c.code;
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(shell::recycle_failure_message(failure), c.message) << c.code;
  }
  EXPECT_EQ(trash_failure(120).text, "access denied");
  EXPECT_NE(trash_failure(124).text.find("too long"), std::string::npos);
}

TEST(Win32ArgumentFile, IsAsciiAsItIsElseInTheAnsiCodePage) {
  EXPECT_EQ(argument_file_bytes("\"C:\\\\Users\\\\x\"\n"), "\"C:\\\\Users\\\\x\"\n");
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for the Western code page 1252, this system uses " << GetACP();
  // "ö" is 0xF6 in code page 1252; a character the code page lacks becomes "?".
  EXPECT_EQ(argument_file_bytes("\"C:\\\\Users\\\\J\xC3\xB6rg\"\n"), "\"C:\\\\Users\\\\J\xF6rg\"\n");
  EXPECT_EQ(argument_file_bytes("\"\xE2\x9C\x93\"\n"), "\"?\"\n");
}

}  // namespace
}  // namespace kav::platform
