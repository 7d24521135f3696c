// The cape market against a fake cape service.
#include "capes/market.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "build_config.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "fakes/cape_world.h"
#include "fakes/fake_server.h"
#include "testkit.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeRequest;

const std::string kBase = std::string("https://") + build::vendor_host;

std::string market_id(int i) {
  char id[11];
  std::snprintf(id, sizeof id, "%010x", 0xa000 + i);
  return id;
}
std::string picture_of(const std::string& id) { return "\x89PNG picture " + id; }

class Market : public ::testing::Test {
 protected:
  void serve_listing(const Json& items) { server_.get(kBase + "/api/market", FakeReply::json(Json{{"items", items}})); }
  void serve_pictures(const std::string& missing = "") {
    server_.get(kBase + "/capes/market/*", [missing](const FakeRequest& r) {
      const std::string file = r.path.substr(r.path.rfind('/') + 1);
      const std::string id = file.substr(0, file.size() - 4);
      if (id == missing) return FakeReply::status_only(404);
      return FakeReply::bytes(picture_of(id));
    });
  }
  OrderedJson market() {
    auto reply = test::call_in_shared_state("cape_market");
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply ? *reply : OrderedJson();
  }

  test::TempHome home_;
  test::FakeServer server_;
};

TEST_F(Market, AnswersTheFirst300ValidItemsInOrderLeavingOutOnesWithoutPicture) {
  Json items = Json::array({Json{{"id", "abc"}}, Json{{"id", "0123456789a"}}, Json{{"id", "012345678g"}}, Json("x")});
  for (int i = 0; i < 350; ++i) items.push_back(Json{{"id", market_id(i)}, {"title", "Cape " + std::to_string(i)}});
  serve_listing(items);
  serve_pictures(market_id(7));

  const OrderedJson answer = market();
  ASSERT_EQ(answer.size(), 299u);
  EXPECT_EQ(answer[0]["id"], market_id(0));
  EXPECT_EQ(answer[7]["id"], market_id(8));
  EXPECT_EQ(answer[298]["id"], market_id(299));
  EXPECT_EQ(answer[298]["image"], core::png_data_url(picture_of(market_id(299))));
  EXPECT_EQ(server_.count(kBase + "/capes/market/" + market_id(300) + ".png"), 0u);
  EXPECT_EQ(test::read_text(core::cache_dir() / "market" / kav::platform::path_from_text(market_id(0) + ".png")), picture_of(market_id(0)));
  EXPECT_FALSE(fs::exists(core::cache_dir() / "market" / kav::platform::path_from_text(market_id(7) + ".png")));
}

// The picture server tells "ABCDEF0123.png" from "abcdef0123.png", as a real one may.
TEST_F(Market, FieldsFollowTheirRulesAndIdsKeepTheirListedCase) {
  serve_listing(Json::array({Json{{"id", "ABCDEF0123"},
                                  {"hash", "0123456789ab"},
                                  {"title", std::string(45, 'x') + "é"},
                                  {"owner", "Ünderscore_Owner_Long"},
                                  {"wearers", 12},
                                  {"week", 3},
                                  {"since", "2026-01-01"},
                                  {"extra", true}},
                             Json{{"id", "abcdef0124"}, {"hash", "0123456789a"}, {"wearers", -1}, {"week", 2.5},
                                  {"title", 5}}}));
  serve_pictures("abcdef0123");
  const OrderedJson answer = market();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(to_text(answer[0]),
            to_text(OrderedJson{{"id", "ABCDEF0123"}, {"hash", "0123456789ab"}, {"title", std::string(40, 'x')},
                                {"owner", "Ünderscore_Owner"}, {"wearers", 12}, {"week", 3},
                                {"image", core::png_data_url(picture_of("ABCDEF0123"))}, {"since", "2026-01-01"}}));
  EXPECT_EQ(answer[1]["hash"], "");
  EXPECT_EQ(answer[1]["title"], "");
  EXPECT_EQ(answer[1]["wearers"], 0);
  EXPECT_EQ(answer[1]["week"], 0);
  EXPECT_EQ(server_.count(kBase + "/capes/market/abcdef0123.png"), 0u);
  // The wear command finds the picture in the cache under the id the page hands it.
  EXPECT_EQ(test::read_text(core::cache_dir() / "market" / "ABCDEF0123.png"), picture_of("ABCDEF0123"));
}

TEST_F(Market, CachedListingAndPicturesServeWhileTheServiceIsDown) {
  serve_listing(Json::array({Json{{"id", "00000000aa"}}, Json{{"id", "00000000bb"}}}));
  test::write_text(core::cache_dir() / "market" / "00000000aa.png", "\x89PNG cached");
  test::write_text(core::cache_dir() / "market" / "00000000bb.png", "GIF89a not a png");
  serve_pictures();
  OrderedJson online = market();
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[0]["image"], core::png_data_url("\x89PNG cached"));
  EXPECT_EQ(server_.count(kBase + "/capes/market/00000000aa.png"), 0u);
  EXPECT_EQ(test::read_text(core::cache_dir() / "market" / "00000000bb.png"), picture_of("00000000bb"));

  server_.get(kBase + "/api/market", FakeReply::status_only(503));
  server_.get(kBase + "/capes/market/*", FakeReply::status_only(503));
  EXPECT_EQ(to_text(market()), to_text(online));
}

TEST_F(Market, ListingOtherThanAnObjectWithItemsGivesNoCapes) {
  server_.get(kBase + "/api/market", FakeReply::json(Json::array({Json{{"id", "00000000aa"}}})));
  serve_pictures();
  EXPECT_EQ(to_text(market()), "[]");
}

TEST_F(Market, FailsOnlyWhenNeitherServiceNorCacheAnswers) {
  server_.get(kBase + "/api/market", FakeReply::status_only(500));
  auto reply = test::call_in_shared_state("cape_market");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), std::string(build::vendor_host) + " antwortet mit 500 Internal Server Error");
}

}  // namespace
}  // namespace kav::capes
