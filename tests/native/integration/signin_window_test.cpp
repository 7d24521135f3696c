// The real sign-in window on a private X server: it loads a fake Microsoft login page through
// the real host name, catches the link to the redirect address without loading it, and the
// account is stored; closing the main window closes a sign-in window still open, which cancels
// that login.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "accounts/signin.h"
#include "accounts/store.h"
#include "accounts/token.h"
#include "fakes/connect_proxy.h"
#include "fakes/fake_microsoft.h"
#include "platform/clock.h"
#include "platform/linux/gtk/signin_window.h"
#include "platform/window.h"
#include "testkit.h"

namespace kav::accounts {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::microsoft_redirect;

const std::string kAuthorize = "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize";
constexpr std::uint64_t kWindowNow = 1'800'000'000;

FakeReply html(std::string body) { return FakeReply{200, std::move(body), "text/html", {}}; }

TEST(SigninWindow, CatchesTheRedirectAndClosingTheMainWindowCancels) {
  test::TempHome home;
  test::VirtualDisplay display;
  test::ScopedEnv x11("DISPLAY", display.name());
  test::ScopedEnv backend("GDK_BACKEND", "x11");
  test::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  platform::ScopedClock clock([] { return kWindowNow * 1000; });

  test::FakeMicrosoft ms;
  set_ms_client_id_for_tests(ms.client_id);
  std::promise<void> second_page_shown;
  int pages = 0;
  // The first attempt's page sends the player on to the redirect address at once; the second
  // attempt's page just waits.
  ms.server().get(kAuthorize, [&](const FakeRequest& r) {
    if (++pages > 1) {
      if (pages == 2) second_page_shown.set_value();
      return html("<html><body>Anmelden</body></html>");
    }
    ms.code_challenge = r.param("code_challenge").value_or("");
    const std::string target = microsoft_redirect + "?code=" + ms.code + "&state=" + r.param("state").value_or("");
    return html("<html><body><a id=go href=\"" + target + "\">weiter</a><script>document.getElementById('go').click();"
                "</script></body></html>");
  });
  test::ConnectProxy proxy(ms.server().port());
  platform::gtk::set_signin_network_for_tests(proxy.url());

  std::optional<std::expected<OrderedJson, std::string>> signed_in, cancelled;
  std::shared_future<void> shown = second_page_shown.get_future().share();
  // The main page waits for the second sign-in page, then the player closes the main window.
  test::write_text(home.root() / "close.js",
                   "await window.native.invoke('wait_signin', {}); window.native.window.close(); return 'closed';");
  test::ScopedEnv script("KAVELNOR_TEST_SCRIPT", kav::platform::path_text(home.root() / "close.js"));

  std::thread player;
  platform::WebApp app;
  app.serve_app = [](std::string_view) {
    return platform::WebResponse{200, "OK", "text/html", "<html><body>Kavelnor</body></html>", {}};
  };
  app.serve_asset = [](std::string_view) { return platform::WebResponse{}; };
  app.not_found = [](std::string_view command) { return "command " + std::string(command) + " not found"; };
  app.on_call = [shown](std::string_view command, Json, platform::CallReply reply) {
    if (command != "wait_signin") return false;
    std::thread([shown, reply] { reply(OrderedJson(shown.wait_for(test::scaled(60s)) == std::future_status::ready)); }).detach();
    return true;
  };
  app.setup = [&]() -> std::expected<void, std::string> {
    platform::MainWindow main{"Kavelnor Launcher", 800, 600, 400, 300, {0, 0, 0, 255}, "app://localhost/index.html", "", ""};
    if (auto opened = platform::open_main_window(main); !opened) return opened;
    player = std::thread([&] {
      signed_in = login_command();
      // A login that never ends must not hang the test: it runs apart and is waited for a while.
      auto answer = std::make_shared<std::promise<std::expected<OrderedJson, std::string>>>();
      auto second = answer->get_future();
      std::thread([answer] { answer->set_value(login_command()); }).detach();
      if (second.wait_for(test::scaled(90s)) == std::future_status::ready) cancelled = second.get();
      platform::exit_app(0);  // only needed when the main window did not close
    });
    return {};
  };
  auto status = platform::run_web_app(std::move(app));
  player.join();
  set_ms_client_id_for_tests(std::nullopt);
  ASSERT_TRUE(status) << status.error();

  ASSERT_TRUE(signed_in);
  ASSERT_TRUE(*signed_in) << signed_in->error();
  EXPECT_EQ((**signed_in)["name"], "Steve");
  EXPECT_EQ(ms.server().count(microsoft_redirect), 0u);  // caught, never loaded
  EXPECT_EQ(pages, 2);
  ASSERT_FALSE(proxy.targets().empty());
  EXPECT_EQ(proxy.targets().front(), "login.microsoftonline.com:443");

  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(*cancelled);
  EXPECT_EQ(cancelled->error(), "Anmeldung abgebrochen");
  auto stored = load_accounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Steve");
  EXPECT_EQ(stored[0].mc_token, ms.mc_token);
}

}  // namespace
}  // namespace kav::accounts
