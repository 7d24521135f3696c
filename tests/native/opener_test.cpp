#include "platform/opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "testkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private desktop with one recording program (GIO hands it local paths) as the default for folders, text and https links.
// GIO reads the XDG folders once per process, so it is set up once, in the shared home.
struct Desktop {
  Desktop() {
    fs::path bin = home.root() / "bin" / "record";
    kav::test::write_text(bin, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + kav::platform::path_text(log()) +
                                   "\"; done\n");
    fs::permissions(bin, fs::perms::owner_all);
    kav::test::write_text(home.root() / "xdg-data" / "applications" / "kav-record.desktop",
                          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + kav::platform::path_text(bin) +
                              " %U\nMimeType=inode/directory;text/plain;x-scheme-handler/https;\n");
    kav::test::write_text(home.root() / "xdg-config" / "mimeapps.list",
                          "[Default Applications]\ninode/directory=kav-record.desktop\ntext/plain=kav-record.desktop\n"
                          "x-scheme-handler/https=kav-record.desktop\n");
    setenv("XDG_DATA_DIRS", (home.root() / "no-system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.root() / "no-system-config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + kav::platform::path_text(home.root() / "no-bus")).c_str(), 1);
  }
  fs::path log() const { return home.root() / "opened.txt"; }
  // Waits for the recording program and takes what it wrote.
  std::string take() const {
    for (int i = 0; i < 100 && !fs::exists(log()); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
    std::string text = kav::test::read_text(log());
    fs::remove(log());
    return text;
  }
  kav::test::TempHome& home = kav::test::shared_home();
};

Desktop& desktop() {
  static auto* d = new Desktop();
  return *d;
}

TEST(Opener, FoldersOpenWithTheDefaultFileManager) {
  auto& d = desktop();
  fs::path folder = d.home.root() / "my folder";
  fs::create_directories(folder);
  auto opened = kav::platform::opener().open_folder(folder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(d.take(), kav::platform::path_text(folder) + "\n");
}

TEST(Opener, ReportsOpenWithTheTextProgramWhateverTheirName) {
  auto& d = desktop();
  fs::path log = d.home.root() / "crash-2025.LOG";
  kav::test::write_text(log, "#!/bin/sh\necho not run\n");
  auto opened = kav::platform::opener().open_text_file(log);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(d.take(), kav::platform::path_text(log) + "\n");
}

TEST(Opener, LinksOpenWithTheDefaultBrowser) {
  auto& d = desktop();
  ASSERT_TRUE(kav::platform::opener().open_url("https://example.invalid/a?b=c&d"));
  EXPECT_EQ(d.take(), "https://example.invalid/a?b=c&d\n");
}

TEST(Opener, RevealWithoutAFileManagerOnTheBusOpensTheFolder) {
  auto& d = desktop();
  fs::path shot = d.home.root() / "shots" / "a.png";
  kav::test::write_text(shot, "png");
  ASSERT_TRUE(kav::platform::opener().reveal(shot));
  EXPECT_EQ(d.take(), kav::platform::path_text(d.home.root() / "shots") + "\n");
}

// `bytes` with every byte but the ones in `keep`, ASCII letters and digits as %XX: the form of
// a D-Bus address value and of a file URI's path.
std::string escaped(std::string_view bytes, std::string_view keep) {
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A private session bus with a file manager that records what it was asked to show.
class FileManagerOnBus {
 public:
  explicit FileManagerOnBus(const fs::path& dir) {
    address_ = "unix:path=" + escaped(kav::platform::path_text(dir / "bus"), "-_/.\\*");
    std::string arg = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(), nullptr};
    if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("no dbus-daemon");
    for (int i = 0; i < 100 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(20ms);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      serve();
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~FileManagerOnBus() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
  const std::string& address() const { return address_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(connection_);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* fm = static_cast<FileManagerOnBus*>(self);
          GVariantIter* uris = nullptr;
          const char* startup = nullptr;
          g_variant_get(params, "(as&s)", &uris, &startup);
          const char* uri = nullptr;
          {
            std::lock_guard lock(fm->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

  pid_t daemon_ = -1;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Last in this file: once GIO has a session bus, it keeps it for the process.
TEST(Opener, RevealAsksTheFileManagerToShowTheFileSelected) {
  auto& d = desktop();
  fs::path shot = d.home.root() / "shots" / "b c.png";
  kav::test::write_text(shot, "png");
  FileManagerOnBus file_manager(d.home.root());
  // The file's URI: bytes outside ASCII (the test home's name has some) and the space escaped.
  setenv("DBUS_SESSION_BUS_ADDRESS", file_manager.address().c_str(), 1);
  ASSERT_TRUE(kav::platform::opener().reveal(shot));
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + escaped(kav::platform::path_text(shot), "-._~/")});
  EXPECT_FALSE(fs::exists(d.log()));  // the folder was not opened as well
}

}  // namespace
