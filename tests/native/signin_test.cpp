// Microsoft sign-in: PKCE, the authorize address, the sign-in window's navigation filter, and the
// login command through the real dispatcher with a scripted stand-in for the window.
#include "accounts/signin.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "accounts/store.h"
#include "accounts/token.h"
#include "fakes/fake_microsoft.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav::accounts {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;
using test::FakeReply;
using test::microsoft_redirect;

TEST(Pkce, MatchesTheRfcExample) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizeUrl, CarriesTheParametersInOrder) {
  EXPECT_EQ(authorize_url("00000000-0000-4000-8000-00000000c1d0", "CHALLENGE", "STATE"),
            "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize"
            "?client_id=00000000-0000-4000-8000-00000000c1d0&response_type=code"
            "&redirect_uri=https%3A%2F%2Flogin.microsoftonline.com%2Fcommon%2Foauth2%2Fnativeclient"
            "&scope=XboxLive.signin%20offline_access&prompt=select_account&code_challenge=CHALLENGE"
            "&code_challenge_method=S256&state=STATE");
}

TEST(SigninNavigation, AllowsOnlyTheSignInPagesAndCatchesTheRedirect) {
  const std::string state = "St4te_-x";
  struct Case {
    std::string address;
    bool allow;
    std::optional<SigninResult> result;
  } cases[] = {
      {"https://login.live.com/oauth20_authorize.srf?x=1", true, std::nullopt},
      {"https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize?client_id=x", true, std::nullopt},
      {"https://LOGIN.LIVE.COM/ppsecure/post.srf", true, std::nullopt},
      {"https://login.live.com:443/x", true, std::nullopt},
      {"https://logincdn.msauth.net/16.000/content.js", true, std::nullopt},
      {"https://aadcdn.msftauth.net/x.css", true, std::nullopt},
      {"https://account.xbox.com/", true, std::nullopt},
      {"https://sisu.xboxlive.com/connect", true, std::nullopt},
      {"https://www.microsoft.com/", true, std::nullopt},
      {"https://login.microsoftonline-p.com/x", true, std::nullopt},
      {"https://microsoft.com", true, std::nullopt},
      {"about:blank", true, std::nullopt},
      {"https://login.live.com:8443/x", false, std::nullopt},
      {"https://evilmicrosoft.com/", false, std::nullopt},
      {"https://login.live.com.evil.example/", false, std::nullopt},
      {"https://user@login.live.com/", false, std::nullopt},
      {"https://user:pw@login.live.com/", false, std::nullopt},
      {"http://login.live.com/", false, std::nullopt},
      {"javascript:alert(1)", false, std::nullopt},
      {"data:text/html,hi", false, std::nullopt},
      {"about:blank#x", false, std::nullopt},
      {"https:///path", false, std::nullopt},
      {"https://127.0.0.1/", false, std::nullopt},
      {microsoft_redirect + "?code=C0DE&state=" + state, false, "C0DE"},
      {microsoft_redirect + "?state=" + state + "&code=C0DE", false, "C0DE"},
      {microsoft_redirect + "?code=a&code=b&state=" + state, false, "b"},
      {microsoft_redirect + "?code=C%2B+D&state=" + state, false, "C+ D"},
      {microsoft_redirect + "?code=C0DE&state=" + state + "&error=access_denied", false, "C0DE"},
      {microsoft_redirect + "?code=C0DE&state=st4te_-x", false, std::unexpected("Anmeldung ungültig")},
      {microsoft_redirect + "?code=C0DE", false, std::unexpected("Anmeldung ungültig")},
      {microsoft_redirect + "?error=access_denied&error_description=The+user+said+no", false,
       std::unexpected("Microsoft: The user said no")},
      {microsoft_redirect + "?error=first&error=second", false, std::unexpected("Microsoft: first")},
      {microsoft_redirect + "?error=a&error_description=one&error_description=two", false, std::unexpected("Microsoft: two")},
      {microsoft_redirect, false, std::unexpected("Microsoft hat keinen Code geschickt")},
      {microsoft_redirect + "/?x=1#code=C0DE", false, std::unexpected("Microsoft hat keinen Code geschickt")},
      {microsoft_redirect + "?code=C0DE&state=" + state + "#frag", false, "C0DE"},
  };
  for (const auto& c : cases) {
    Navigation n = signin_navigation(c.address, state);
    EXPECT_EQ(n.allow, c.allow) << c.address;
    EXPECT_EQ(n.result, c.result) << c.address;
  }
}

// The sign-in window as a script: what the player does once it is open. The framework calls
// back on its own thread, so does this stand-in.
class ScriptedWindows final : public platform::SigninWindows {
 public:
  using Player = std::function<void(const platform::SigninWindowSpec&)>;
  Player player;
  std::optional<std::string> refusal;

  ~ScriptedWindows() override {
    for (auto& t : threads_) t.join();
  }
  std::expected<void, std::string> open(platform::SigninWindowSpec spec) override {
    std::lock_guard lock(mutex_);
    opened.push_back(spec);
    if (refusal) return std::unexpected(*refusal);
    threads_.emplace_back([this, spec] { player(spec); });
    return {};
  }
  void close(const std::string& label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex_);
      closed.push_back(label);
      for (auto& spec : opened)
        if (spec.label == label) destroyed = spec.destroyed;
    }
    if (destroyed) destroyed();  // a closed window reports its end like any other
  }

  std::vector<platform::SigninWindowSpec> opened;
  std::vector<std::string> closed;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

constexpr std::uint64_t kSignInNow = 1'800'000'000;

class Login : public ::testing::Test {
 protected:
  void SetUp() override { set_ms_client_id_for_tests(ms_.client_id); }
  void TearDown() override { set_ms_client_id_for_tests(std::nullopt); }

  // The player signs in: the first page passes the filter, then Microsoft redirects with `query`
  // (the attempt's state filled in for {state}).
  ScriptedWindows::Player redirect_with(std::string query) {
    return [this, query](const platform::SigninWindowSpec& spec) {
      first_page_allowed_ = spec.allow_navigation(spec.url);
      ms_.code_challenge = query_value(spec.url, "code_challenge");
      std::string q = query;
      if (auto at = q.find("{state}"); at != std::string::npos) q.replace(at, 7, query_value(spec.url, "state"));
      redirect_loaded_ = spec.allow_navigation(microsoft_redirect + "?" + q);
    };
  }

  shell::Result call() {
    std::promise<shell::Result> answer;
    EXPECT_TRUE(shell::dispatch_command(shell::command_table(), {&state_, nullptr}, "login", Json::object(),
                                        [&](shell::Result r) { answer.set_value(std::move(r)); }));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(test::scaled(30s)), std::future_status::ready);
    return future.get();
  }

  static Account earlier() { return {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "Earlier", "", "r", "t", 5, std::nullopt}; }

  test::TempHome home_;
  platform::ScopedClock clock_{[] { return kSignInNow * 1000; }};
  FakeMicrosoft ms_;
  ScriptedWindows windows_;
  platform::ScopedSigninWindows use_windows_{windows_};
  shell::AppState state_;
  bool first_page_allowed_ = false;
  bool redirect_loaded_ = true;
};

TEST_F(Login, StoresTheNewAccountAsTheOnlyOneAndAnswersItsInfo) {
  ASSERT_TRUE(save_accounts({earlier()}));
  windows_.player = redirect_with("code=auth-code&state={state}");
  auto reply = call();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(to_text(*reply),
            R"({"uuid":"0123456789abcdef0123456789abcdef","name":"Steve","skin_url":"https://textures.minecraft.net/texture/skin1"})");
  EXPECT_EQ(load_accounts(), (std::vector<Account>{{ms_.uuid, "Steve", ms_.xid, "ms-refresh-new", ms_.mc_token,
                                                    kSignInNow + 86400, "https://textures.minecraft.net/texture/skin1"}}));
  EXPECT_TRUE(first_page_allowed_);
  EXPECT_FALSE(redirect_loaded_);

  ASSERT_EQ(windows_.opened.size(), 1u);
  const auto& spec = windows_.opened[0];
  EXPECT_EQ(spec.label, "msauth1800000000");
  EXPECT_EQ(spec.title, "Mit Microsoft anmelden");
  EXPECT_EQ(spec.width, 520);
  EXPECT_EQ(spec.height, 700);
  EXPECT_EQ(windows_.closed, std::vector<std::string>{"msauth1800000000"});
  // A fresh verifier of 43 characters stands behind the challenge; the state has 22.
  EXPECT_EQ(query_value(spec.url, "code_challenge").size(), 43u);
  EXPECT_EQ(query_value(spec.url, "state").size(), 22u);
  auto form = ms_.last_token_form();
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", ms_.client_id}));
  EXPECT_EQ(form[1].second, "authorization_code");
  EXPECT_EQ(form[4].first, "code_verifier");
  EXPECT_EQ(form[4].second.size(), 43u);
}

TEST_F(Login, AFailedAttemptKeepsTheStoredAccount) {
  struct Case {
    std::string what;
    ScriptedWindows::Player player;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"window closed", [](const platform::SigninWindowSpec& spec) { spec.destroyed(); }, [] {},
       "Anmeldung abgebrochen"},
      {"player refused", redirect_with("error=access_denied&error_description=The+user+said+no"), [] {},
       "Microsoft: The user said no"},
      {"wrong state", redirect_with("code=auth-code&state=forged"), [] {}, "Anmeldung ungültig"},
      {"code refused", redirect_with("code=stale&state={state}"), [] {},
       R"(Microsoft-Token abgelehnt: {"error":"invalid_grant"})"},
      {"no game", redirect_with("code=auth-code&state={state}"),
       [this] { ms_.profile = FakeReply::status_only(404); }, "Dieses Konto besitzt kein Minecraft: Java Edition."},
  };
  ASSERT_TRUE(save_accounts({earlier()}));
  for (auto& c : cases) {
    windows_.player = c.player;
    c.arrange();
    auto reply = call();
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), c.message) << c.what;
    EXPECT_EQ(load_accounts(), std::vector<Account>{earlier()}) << c.what;
    ms_.profile = std::nullopt;
  }
  EXPECT_EQ(windows_.closed.size(), std::size(cases));
}

TEST_F(Login, WithoutAClientIdNoWindowOpens) {
  set_ms_client_id_for_tests("");
  auto reply = call();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Die Microsoft-Anmeldung ist in diesem Build nicht eingerichtet.");
  EXPECT_TRUE(windows_.opened.empty());
}

TEST_F(Login, AWindowTheFrameworkRefusesEndsTheAttempt) {
  windows_.refusal = "a window with the label msauth1800000000 is already open";
  auto reply = call();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Anmeldefenster: a window with the label msauth1800000000 is already open");
  EXPECT_EQ(ms_.server().request_count(), 0u);
}

TEST_F(Login, AnAccountWithoutRefreshTokenMustSignInAgainWhenItExpires) {
  ms_.ms_refresh_out = std::nullopt;
  windows_.player = redirect_with("code=auth-code&state={state}");
  ASSERT_TRUE(call());
  auto accounts = load_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].ms_refresh, "");
  accounts[0].mc_expires = kSignInNow;
  auto refreshed = refresh_account(accounts[0]);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "Bitte melde dich neu an.");
}

TEST(LoginWithoutFramework, TheWindowCannotBeBuilt) {
  test::TempHome home;
  set_ms_client_id_for_tests("00000000-0000-4000-8000-00000000c1d0");
  auto reply = login_command();
  set_ms_client_id_for_tests(std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Anmeldefenster: the window framework is not running");
}

}  // namespace
}  // namespace kav::accounts
