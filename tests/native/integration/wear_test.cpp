// Wearing and taking off capes, templates and market submissions, end to end through the
// command table against a fake cape service and a fake Mojang session server.
#include "capes/wear.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "capes/identity.h"
#include "capes/library.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "fakes/cape_world.h"
#include "fakes/fake_server.h"
#include "testkit.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;
using test::call_in_shared_state;
using test::cape_base;
using test::FakeReply;
using test::FakeRequest;

const std::string kWearerKey = "abcdef0123456789abcdef0123456789";
const std::string kSignIn = "Melde dich im Launcher mit deinem Microsoft-Konto an, dann kannst du hier Umhänge anziehen.";

Template designer(std::string farbe1 = "#ff0000", std::string farbe2 = "00ff00") {
  Template t;
  t.stil = "Designer";
  t.farbe1 = std::move(farbe1);
  t.farbe2 = std::move(farbe2);
  return t;
}

TEST(CapeColour, ParsesSixOrEightHexDigits) {
  struct Case {
    std::string text;
    std::optional<std::string> colour;
  };
  const std::vector<Case> cases = {
      {"  #A1B2C3 ", "ffa1b2c3"}, {"##a1b2c3", "ffa1b2c3"}, {"80A1B2C3", "80a1b2c3"},
      {"abc", {}},                {"", {}},                 {"a1b2g3", {}},
      {"#a1b2c3d", {}},
  };
  for (const auto& c : cases) {
    auto colour = parse_cape_colour(c.text);
    EXPECT_EQ(colour ? std::optional<std::string>(*colour) : std::nullopt, c.colour) << c.text;
    if (!colour) {
      EXPECT_EQ(colour.error(), "Ungültige Farbe");
    }
  }
}

TEST(CapeTemplate, PairsFollowTheStyleAndItsOptions) {
  struct Case {
    std::string what;
    Template cape;
    std::string query;  // form-encoded pairs, or the message
  };
  Template nordlicht = designer("", "");
  nordlicht.stil = " Nordlicht ";
  nordlicht.logo = true;
  Template lower = designer();
  lower.stil = "designer";
  Template odd_pattern = designer();
  odd_pattern.muster = "Punkte";
  Template logo_text = designer();
  logo_text.logo = true;
  logo_text.text = "  Äöüß ";
  logo_text.muster = "Karo";
  logo_text.rahmen = true;
  Template hidden_text = designer();
  hidden_text.text = "abcd";
  hidden_text.glanz = true;
  Template plasma = designer();
  plasma.stil = "Plasma";
  const std::vector<Case> cases = {
      {"nordlicht", nordlicht, "stil=Nordlicht"},
      {"lower case", lower, "Diese Vorlage kennt der Server nicht."},
      {"pattern outside the table",
       odd_pattern, "stil=Designer&muster=Streifen&farbe1=ffff0000&farbe2=ff00ff00&logo=0&text=&rahmen=0&glanz=0"},
      {"logo with text", logo_text,
       "stil=Designer&muster=Karo&farbe1=ffff0000&farbe2=ff00ff00&logo=1&text=%C3%84%C3%B6%C3%BC&rahmen=1&glanz=0"},
      {"text without logo", hidden_text,
       "stil=Designer&muster=Streifen&farbe1=ffff0000&farbe2=ff00ff00&logo=0&text=&rahmen=0&glanz=1"},
      {"plasma", plasma, "stil=Plasma&muster=Streifen&farbe1=ffff0000&farbe2=ff00ff00&logo=0&text=&rahmen=0&glanz=0"},
      {"empty colours", designer("", ""), "Ungültige Farbe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pairs = template_pairs(c.cape);
    EXPECT_EQ(pairs ? core::form_encode(*pairs) : pairs.error(), c.query);
  }
}

TEST(CapeWearResult, MissingOrMistypedMembersTakeTheirDefaults) {
  struct Case {
    Json reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Json{{"hash", "0123456789ab"}, {"review", "pending"}}, R"({"hash":"0123456789ab","review":"pending","held":false})"},
      {nullptr, R"({"hash":"","review":"none","held":false})"},
      {Json{{"hash", 5}, {"held", true}}, R"({"hash":"","review":"none","held":true})"},
      {Json::array(), R"({"hash":"","review":"none","held":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(write_wear_result(read_wear_result(c.reply))), c.answer) << c.reply;
}

class Wearing : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.post(test::session_join_url, FakeReply::status_only(204));
    fs::create_directories(core::instance_dir("1.21.11") / "mods");
  }
  void sign_in() { test::store_account(kWearerKey, "Player"); }
  std::string saved_image() {
    auto id = call_in_shared_state("cape_save", Json{{"id", nullptr},
                                                     {"texture", core::png_data_url(test::cape_png(64, 32))},
                                                     {"thumb", core::png_data_url("\x89PNG thumb")},
                                                     {"source", nullptr}});
    EXPECT_TRUE(id.has_value());
    return id ? id->get<std::string>() : std::string();
  }
  void answer_wear(FakeReply reply) { server_.post(cape_base + "/api/cape", std::move(reply)); }
  std::vector<FakeRequest> cape_requests() const {
    std::vector<FakeRequest> out;
    for (const auto& r : server_.requests())
      if (r.host != "sessionserver.mojang.com") out.push_back(r);
    return out;
  }
  static bool signalled() {
    return fs::exists(core::instance_dir("1.21.11") / "config" / "kavelnor" / "cape-signal.txt");
  }

  test::TempHome home_;
  test::FakeServer server_;
  ScopedProofLabel label_{"kavelnor-test-label"};
};

TEST_F(Wearing, ALibraryImageIsSentSignalledAndRecorded) {
  sign_in();
  const std::string id = saved_image();
  answer_wear(FakeReply::json(Json{{"hash", "0123456789ab"}, {"review", "pending"}}));
  auto reply = call_in_shared_state("cape_wear_image", Json{{"id", id}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(to_text(*reply), R"({"hash":"0123456789ab","review":"pending","held":false})");

  const auto sent = cape_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].query.starts_with("art=bild&name=Player&serverId=")) << sent[0].query;
  EXPECT_EQ(sent[0].body, test::cape_png(64, 32));
  EXPECT_EQ(sent[0].header("content-type"), "image/png");
  EXPECT_TRUE(signalled());
  const Studio studio = read_studio();
  EXPECT_EQ(studio.images[0].hash, "0123456789ab");
  EXPECT_EQ(studio.recent, std::vector<std::string>{"img:" + id});
}

TEST_F(Wearing, AFailedWearChangesNothing) {
  sign_in();
  const std::string id = saved_image();
  answer_wear(FakeReply::json(Json{{"error", "rejected"}}, 403));
  auto reply = call_in_shared_state("cape_wear_image", Json{{"id", id}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Dieses Bild wurde abgelehnt und kann nicht wieder hochgeladen werden.");
  EXPECT_FALSE(signalled());
  EXPECT_TRUE(read_studio().recent.empty());
}

TEST_F(Wearing, ChecksRunInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"cape_wear_image", Json{{"id", "Bad"}}, "Unbekanntes Bild"},
      {"cape_wear_image", Json{{"id", "nothere"}}, "Bild nicht gefunden"},
      {"cape_wear_market", Json{{"id", "ABCDEF012G"}}, "Unbekannter Umhang"},
      {"cape_wear_market", Json{{"id", "abcdef012"}}, "Unbekannter Umhang"},
      {"cape_wear_market", Json{{"id", "ABCDEF0123"}}, kSignIn},
      {"cape_wear_market", Json{{"id", "abcdef0123"}}, kSignIn},
      {"cape_wear_template", Json{{"template", {{"stil", "nope"}}}}, kSignIn},
      {"cape_take_off", Json::object(), kSignIn},
      {"cape_submit", Json{{"id", "A1"}, {"title", "x"}}, "Unbekanntes Bild"},
      {"cape_withdraw", Json{{"id", "ABCDEF0123"}}, "Unbekannte Einreichung"},
      {"cape_withdraw", Json{{"id", "abcdef012345"}}, "Unbekannte Einreichung"},
      {"cape_withdraw", Json{{"id", "abcdef0123"}}, kSignIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto reply = call_in_shared_state(c.command, c.args);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), c.message);
  }
  sign_in();
  auto style = call_in_shared_state("cape_wear_template", Json{{"template", {{"stil", "nope"}}}});
  ASSERT_FALSE(style.has_value());
  EXPECT_EQ(style.error(), "Diese Vorlage kennt der Server nicht.");
  auto mistyped = call_in_shared_state("cape_wear_template", Json{{"template", {{"stil", "Designer"}, {"logo", "yes"}}}});
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_NE(mistyped.error().find("template"), std::string::npos) << mistyped.error();
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Wearing, ATemplateIsWornWithItsPairsAndRememberedAsReceived) {
  sign_in();
  answer_wear(FakeReply::json(Json{{"hash", "0123456789ab"}}));
  const Json cape = {{"stil", "Designer"}, {"farbe1", "#ABCDEF"}, {"farbe2", "123456"}, {"logo", true},
                     {"text", "Kavel"}, {"extra", 1}};
  auto reply = call_in_shared_state("cape_wear_template", Json{{"template", cape}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto sent = cape_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].query.starts_with(
      "stil=Designer&muster=Streifen&farbe1=ffabcdef&farbe2=ff123456&logo=1&text=Kav&rahmen=0&glanz=0&name=Player"))
      << sent[0].query;
  EXPECT_EQ(sent[0].header("content-length"), "0");
  EXPECT_EQ(read_studio().recent,
            std::vector<std::string>{R"(tpl:{"stil":"Designer","muster":"","farbe1":"#ABCDEF","farbe2":"123456",)"
                                     R"("logo":true,"text":"Kavel","rahmen":false,"glanz":false})"});
  EXPECT_TRUE(signalled());
}

TEST_F(Wearing, TemplatePreviewNeedsNoSignIn) {
  server_.get(cape_base + "/api/template", FakeReply::bytes("\x89PNG preview"));
  auto reply = call_in_shared_state("cape_template_preview", Json{{"template", {{"stil", "Kavelnor"}, {"farbe1", "bad"}}}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->get<std::string>(), core::png_data_url("\x89PNG preview"));
  EXPECT_EQ(server_.requests().back().query, "stil=Kavelnor");
}

TEST_F(Wearing, AMarketCapeComesFromTheCacheOrIsFetchedAgain) {
  sign_in();
  answer_wear(FakeReply::json(Json::object()));
  const std::string id = "abcdef0123";
  const fs::path cached = core::cache_dir() / "market" / kav::platform::path_from_text(id + ".png");
  test::write_text(cached, "\x89PNG cached");
  server_.get(cape_base + "/capes/market/" + id + ".png", FakeReply::bytes("\x89PNG fresh"));

  ASSERT_TRUE(call_in_shared_state("cape_wear_market", Json{{"id", id}}).has_value());
  EXPECT_EQ(cape_requests().back().body, "\x89PNG cached");
  EXPECT_EQ(server_.count(cape_base + "/capes/market/" + id + ".png"), 0u);
  EXPECT_EQ(read_studio().recent, std::vector<std::string>{"mkt:" + id});

  test::write_text(cached, "\x89PNG" + std::string(3 * 1024 * 1024 - 3, 'x'));  // one byte too many
  ASSERT_TRUE(call_in_shared_state("cape_wear_market", Json{{"id", id}}).has_value());
  EXPECT_EQ(cape_requests().back().body, "\x89PNG fresh");
  EXPECT_TRUE(cape_requests().back().query.starts_with("market=" + id + "&name=Player"));

  fs::remove(cached);
  server_.get(cape_base + "/capes/market/" + id + ".png", FakeReply::status_only(404));
  auto gone = call_in_shared_state("cape_wear_market", Json{{"id", id}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Dieser Umhang ist nicht mehr im Marktplatz.");
}

// The market lists ids in capitals: the picture is fetched and the cape worn under that very id.
TEST_F(Wearing, AMarketCapeListedInCapitalsIsWornUnderItsListedId) {
  sign_in();
  answer_wear(FakeReply::json(Json::object()));
  const std::string id = "ABCDEF0123";
  server_.get(cape_base + "/capes/market/" + id + ".png", FakeReply::bytes("\x89PNG listed"));
  server_.get(cape_base + "/capes/market/abcdef0123.png", FakeReply::status_only(404));

  auto reply = call_in_shared_state("cape_wear_market", Json{{"id", id}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(cape_requests().back().body, "\x89PNG listed");
  EXPECT_TRUE(cape_requests().back().query.starts_with("market=" + id + "&name=Player")) << cape_requests().back().query;
  EXPECT_EQ(read_studio().recent, std::vector<std::string>{"mkt:" + id});
}

TEST_F(Wearing, TakingOffSendsADeleteAndSignals) {
  sign_in();
  server_.on("DELETE", cape_base + "/api/cape", [](const FakeRequest&) { return FakeReply::json(Json{{"x", 1}}); });
  auto reply = call_in_shared_state("cape_take_off");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(cape_requests().back().method, "DELETE");
  EXPECT_TRUE(signalled());
  EXPECT_EQ(test::read_text(core::instance_dir("1.21.11") / "config" / "kavelnor" / "cape-standard.txt"), kWearerKey + "\n");
}

TEST_F(Wearing, SubmissionsSendTheTrimmedTitleAndAnswerTheReplyAsText) {
  sign_in();
  const std::string id = saved_image();
  server_.post(cape_base + "/api/market/submit", FakeReply::json_text(R"({"z": 1, "a": {"id": "x"}})"));
  auto reply = call_in_shared_state("cape_submit", Json{{"id", id}, {"title", "  My  cape "}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->get<std::string>(), R"({"a":{"id":"x"},"z":1})");
  const auto sent = cape_requests();
  EXPECT_TRUE(sent.back().query.starts_with("title=My++cape&name=Player")) << sent.back().query;
  EXPECT_EQ(sent.back().body, test::cape_png(64, 32));

  server_.post(cape_base + "/api/market/submit", FakeReply::json_text(""));
  auto empty = call_in_shared_state("cape_submit", Json{{"id", id}, {"title", "   "}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->get<std::string>(), "null");
  EXPECT_TRUE(cape_requests().back().query.starts_with("title=&name=Player"));
  EXPECT_FALSE(signalled());

  server_.post(cape_base + "/api/market/withdraw", FakeReply::json(Json{{"ok", true}}));
  auto withdrawn = call_in_shared_state("cape_withdraw", Json{{"id", "0123456789"}});
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error();
  EXPECT_TRUE(withdrawn->is_null());
  EXPECT_TRUE(cape_requests().back().query.starts_with("id=0123456789&name=Player"));
  EXPECT_EQ(cape_requests().back().header("content-length"), "0");
}

}  // namespace
}  // namespace kav::capes
