#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/i18n.h"
#include "testkit.h"

namespace kav::shell {
namespace {

using namespace std::chrono_literals;

// Collects the answers of one call and fails the test on a second answer.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  Result result;

  Responder responder() {
    return [this](Result r) {
      std::lock_guard lock(mutex);
      ++count;
      result = std::move(r);
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, test::scaled(timeout), [&] { return count > 0; });
  }
};

// A small table shaped like the real rows: it echoes what it read so the test sees the arguments.
CommandTable test_table() {
  return {
      {"get_state", Mode::Sync, {{"state", ArgType::State}},
       [](const Args& a) -> Result { return Json{{"busy", a.state().busy.load()}}; }},
      {"open_folder", Mode::Sync, {{"mc", ArgType::OptionalText}, {"which", ArgType::Text}},
       [](const Args& a) -> Result {
         const auto& mc = a.optional_text("mc");
         return Json{{"mc", mc ? Json(*mc) : Json(nullptr)}, {"which", a.text("which")}};
       }},
      {"content_search", Mode::Async, {{"mc", ArgType::Text}, {"offset", ArgType::U32}},
       [](const Args& a) -> Result { return Json(a.u32("offset")); }},
      {"toggle", Mode::Sync, {{"enabled", ArgType::Boolean}}, [](const Args& a) -> Result { return a.boolean("enabled"); }},
      {"mods_import", Mode::Sync, {{"paths", ArgType::TextList}},
       [](const Args& a) -> Result { return Json(a.texts("paths")); }},
      {"fails", Mode::Sync, {}, [](const Args&) -> Result { return std::unexpected("Ungültige Version"); }},
      {"nothing", Mode::Sync, {}, [](const Args&) -> Result { return Json(nullptr); }},
  };
}

struct Case {
  std::string name;
  Json args;
  bool handled;
  std::optional<Json> value;          // expected success value
  std::optional<std::string> error;   // text the error must contain
};

TEST(Dispatcher, AnswersEachCaseAsTheTableSays) {
  AppState state;
  Context context{&state, nullptr};
  const CommandTable table = test_table();
  const std::vector<Case> cases = {
      {"Get_State", Json::object(), false, {}, {}},
      {"get_state ", Json::object(), false, {}, {}},
      {"get_stat", Json::object(), false, {}, {}},
      {"get_state", Json{{"unrelated", 1}, {"mc", "x"}}, true, Json{{"busy", false}}, {}},
      {"open_folder", Json{{"which", "root"}}, true, Json{{"mc", nullptr}, {"which", "root"}}, {}},
      {"open_folder", Json{{"mc", nullptr}, {"which", "root"}}, true, Json{{"mc", nullptr}, {"which", "root"}}, {}},
      {"open_folder", Json{{"mc", "1.21.11"}}, true, {}, "which"},
      {"open_folder", Json{{"mc", 5}, {"which", "root"}}, true, {}, "mc"},
      {"open_folder", Json{{"which", nullptr}}, true, {}, "which"},
      {"open_folder", Json(nullptr), true, {}, "which"},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", -1}}, true, {}, "offset"},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", 1.5}}, true, {}, "offset"},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", 4294967296ULL}}, true, {}, "offset"},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", "3"}}, true, {}, "offset"},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", 0}}, true, Json(0), {}},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", 4294967295ULL}}, true, Json(4294967295ULL), {}},
      {"content_search", Json{{"mc", "1.21.11"}, {"offset", 7.0}}, true, Json(7), {}},
      {"toggle", Json{{"enabled", "true"}}, true, {}, "enabled"},
      {"toggle", Json{{"enabled", false}}, true, Json(false), {}},
      {"mods_import", Json{{"paths", Json::array({"/a", 1})}}, true, {}, "paths"},
      {"mods_import", Json{{"paths", Json::array({"/a", "/b"})}}, true, Json::array({"/a", "/b"}), {}},
      {"fails", Json::object(), true, {}, "Ungültige Version"},
      {"nothing", Json::object(), true, Json(nullptr), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    Answer answer;
    bool handled = dispatch_command(table, context, c.name, c.args, answer.responder());
    ASSERT_EQ(handled, c.handled);
    if (!c.handled) {
      std::this_thread::sleep_for(5ms);
      EXPECT_EQ(answer.count, 0);
      continue;
    }
    ASSERT_TRUE(answer.wait());
    std::this_thread::sleep_for(5ms);  // a second answer would arrive now
    std::lock_guard lock(answer.mutex);
    EXPECT_EQ(answer.count, 1);
    if (c.value) {
      ASSERT_TRUE(answer.result.has_value()) << answer.result.error();
      EXPECT_EQ(to_text(*answer.result), to_text(*c.value));
    } else {
      ASSERT_FALSE(answer.result.has_value());
      EXPECT_NE(answer.result.error().find(*c.error), std::string::npos) << answer.result.error();
    }
  }
}

// Restores the page's language when a test has changed it.
struct ScopedLanguage {
  explicit ScopedLanguage(const std::string& code) : previous(core::current_language()) {
    core::set_current_language(code);
  }
  ~ScopedLanguage() { core::set_current_language(previous); }
  std::string previous;
};

TEST(Dispatcher, AnExceptionAnswersTheCommandsFailureTextInThePagesLanguageAndLogsTheDetail) {
  ScopedLanguage english("en");
  const CommandTable table = {
      {"throws", Mode::Sync, {}, [](const Args&) -> Result { throw std::runtime_error("epoll: Too many open files"); }},
      {"throws_async", Mode::Async, {},
       [](const Args&) -> Result { throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "epoll"); },
       "Installation fehlgeschlagen"},
      {"throws_other", Mode::Sync, {}, [](const Args&) -> Result { throw 7; }},
      // Reading the arguments throws before any body runs.
      {"reader_throws", Mode::Sync,
       {{"value", ArgType::Object, [](const Json&) -> std::expected<std::any, std::string> {
          throw std::runtime_error("[json.exception.type_error.302] type must be string");
        }}},
       [](const Args&) -> Result { return Json("body ran"); }, "Start fehlgeschlagen"},
      {"reader_throws_async", Mode::Async,
       {{"value", ArgType::Object, [](const Json&) -> std::expected<std::any, std::string> { throw std::bad_alloc(); }}},
       [](const Args&) -> Result { return Json("body ran"); }},
      {"reader_throws_other", Mode::Sync,
       {{"value", ArgType::Object, [](const Json&) -> std::expected<std::any, std::string> { throw 7; }}},
       [](const Args&) -> Result { return Json("body ran"); }},
  };
  struct Case {
    std::string name;
    std::string answer;  // the English text of the row's failure
    std::string logged;  // what the log must hold besides the name
  } cases[] = {
      {"throws", "That didn't work. Try again in a moment.", "epoll: Too many open files"},
      {"throws_async", "Installation failed", "epoll"},
      {"throws_other", "That didn't work. Try again in a moment.", "unknown exception"},
      {"reader_throws", "Launch failed", "type must be string"},
      {"reader_throws_async", "That didn't work. Try again in a moment.", "bad_alloc"},
      {"reader_throws_other", "That didn't work. Try again in a moment.", "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dispatch_command(table, Context{}, c.name, Json{{"value", Json::object()}}, answer.responder()));
    const bool answered = answer.wait();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    std::lock_guard lock(answer.mutex);
    ASSERT_FALSE(answer.result.has_value());
    EXPECT_EQ(answer.result.error(), c.answer);
    EXPECT_NE(log.find(c.name), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST(Dispatcher, ArgumentErrorNamesCommandAndKeyAndBodyDoesNotRun) {
  bool ran = false;
  CommandTable table = {{"open_folder", Mode::Sync, {{"mc", ArgType::OptionalText}, {"which", ArgType::Text}},
                         [&](const Args&) -> Result {
                           ran = true;
                           return Json(nullptr);
                         }}};
  Answer answer;
  ASSERT_TRUE(dispatch_command(table, Context{}, "open_folder", Json{{"mc", "1.21.11"}}, answer.responder()));
  ASSERT_EQ(answer.count, 1);  // synchronous: answered before dispatch returns
  EXPECT_FALSE(ran);
  const std::string& message = answer.result.error();
  EXPECT_NE(message.find("open_folder"), std::string::npos);
  EXPECT_NE(message.find("which"), std::string::npos);
}

TEST(Dispatcher, StateArgumentWithoutRegisteredStateIsRejected) {
  AppState* none = nullptr;
  Answer answer;
  ASSERT_TRUE(dispatch_command(test_table(), Context{none, nullptr}, "get_state", Json::object(), answer.responder()));
  ASSERT_FALSE(answer.result.has_value());
  EXPECT_NE(answer.result.error().find("state"), std::string::npos);
}

TEST(Dispatcher, AsyncCallsRunSideBySideAndReturnAtOnce) {
  // Both bodies wait for each other: this only finishes if the two calls run concurrently.
  std::promise<void> first_started, second_started;
  auto f1 = first_started.get_future().share();
  auto f2 = second_started.get_future().share();
  std::atomic<int> calls{0};
  CommandTable table = {{"install", Mode::Async, {},
                         [&](const Args&) -> Result {
                           if (calls.fetch_add(1) == 0) {
                             first_started.set_value();
                             if (f2.wait_for(test::scaled(5s)) != std::future_status::ready) return std::unexpected("alone");
                           } else {
                             second_started.set_value();
                             if (f1.wait_for(test::scaled(5s)) != std::future_status::ready) return std::unexpected("alone");
                           }
                           return Json("done");
                         }}};
  Answer a, b;
  ASSERT_TRUE(dispatch_command(table, Context{}, "install", Json::object(), a.responder()));
  ASSERT_TRUE(dispatch_command(table, Context{}, "install", Json::object(), b.responder()));
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(a.result.value(), OrderedJson("done"));
  EXPECT_EQ(b.result.value(), OrderedJson("done"));
}

TEST(Dispatcher, AsyncArgumentErrorArrivesAfterDispatchReturned) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  Answer answer;
  Responder slow = [&](Result r) {
    gate.wait();
    answer.responder()(std::move(r));
  };
  ASSERT_TRUE(dispatch_command(test_table(), Context{}, "content_search", Json{{"mc", "x"}}, slow));
  EXPECT_EQ(answer.count, 0);
  release.set_value();
  ASSERT_TRUE(answer.wait());
  EXPECT_NE(answer.result.error().find("offset"), std::string::npos);
}

TEST(Dispatcher, EveryRowOfTheLauncherTableIsUniqueAndWellFormed) {
  std::set<std::string> names;
  for (const Command& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(static_cast<bool>(c.body)) << c.name;
    // A failure text with a typo would reach an English page in German.
    EXPECT_TRUE(core::lookup_translation("en", c.failure).has_value()) << c.name;
    for (const ArgSpec& a : c.args) {
      if (a.type != ArgType::State) {
        EXPECT_FALSE(a.key.empty()) << c.name;
      }
    }
  }
  EXPECT_LE(names.size(), 55u);
}

}  // namespace
}  // namespace kav::shell

namespace kav::shell {
namespace {

TEST(Dispatcher, ReplyKeepsTheKeyOrderOfTheBody) {
  CommandTable table = {{"get_catalog", Mode::Sync, {}, [](const Args&) -> Result {
                           OrderedJson reply;
                           reply["releases"] = OrderedJson::array();
                           reply["news"] = OrderedJson::array();
                           reply["launcher"] = nullptr;
                           reply["offline"] = false;
                           return reply;
                         }}};
  Answer answer;
  ASSERT_TRUE(dispatch_command(table, Context{}, "get_catalog", Json::object(), answer.responder()));
  EXPECT_EQ(to_text(answer.result.value()), R"({"releases":[],"news":[],"launcher":null,"offline":false})");
}

}  // namespace
}  // namespace kav::shell
