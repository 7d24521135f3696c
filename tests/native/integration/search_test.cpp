// `content_search` against a fake Modrinth search.
#include "content/search.h"

#include <gtest/gtest.h>

#include "content/content_store.h"
#include "core/paths.h"
#include "fakes/command_call.h"
#include "fakes/fake_server.h"
#include "testkit.h"

namespace kav::content {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeRequest;
using test::FakeServer;

const std::string kSearch = "https://api.modrinth.com/v2/search";

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.get(kSearch, [this](const FakeRequest& r) {
      requests_.push_back(r);
      return reply_;
    });
  }
  shell::Result search(const std::string& kind, const std::string& query, const std::string& sort, unsigned offset,
                       const std::string& mc = "1.21.4") {
    return test::call_command("content_search",
                              {{"mc", mc}, {"kind", kind}, {"query", query}, {"sort", sort}, {"offset", offset}});
  }

  test::TempHome home_;
  FakeServer server_;
  FakeReply reply_ = FakeReply::json(Json{{"hits", Json::array()}, {"total_hits", 0}});
  std::vector<FakeRequest> requests_;
};

TEST_F(Search, TheQueryTheFacetsTheOrderAndThePageArriveEncoded) {
  ASSERT_TRUE(search("mod", "a b&c+#ä-._~", "downloads", 48));
  ASSERT_TRUE(search("shader", "", "Downloads", 0, "26.1"));
  ASSERT_TRUE(search("resourcepack", "x", "", 24, "1.21"));
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_[0].query,
            "query=a%20b%26c%2B%23%C3%A4-._~"
            "&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22versions%3A1.21.4%22%5D%5D"
            "&index=downloads&offset=48&limit=24");
  EXPECT_EQ(requests_[1].param("facets"),
            R"([["project_type:shader"],["categories:iris"],["versions:26.1","versions:26.1.1","versions:26.1.2","versions:26.1.3"]])");
  EXPECT_EQ(requests_[1].param("index"), "relevance");
  EXPECT_EQ(requests_[2].param("index"), "relevance");
  EXPECT_EQ(requests_[2].param("offset"), "24");
  EXPECT_TRUE(requests_[2].param("facets")->starts_with(R"([["project_type:resourcepack"],["versions:1.21","versions:1.21.1",)"));
}

TEST_F(Search, HitsAreReadLenientlyAndMarkedWhenTheStoreHoldsTheirKind) {
  fs::create_directories(core::instance_dir("1.21.4"));
  Store store;
  store.files["mod/x.jar"] = Entry{"P", "v", "X", std::nullopt, "1", false};
  store.files["resourcepack/r.zip"] = Entry{"R", "v", "R", std::nullopt, "1", false};
  write_content_store("1.21.4", store);
  reply_ = FakeReply::json_text(R"({"hits": [
      {"project_id": "P", "slug": "p", "title": "Pe", "description": "d", "icon_url": "https://i/p.png",
       "downloads": 12345678901, "follows": 7, "author": "me", "extra": [1]},
      {"project_id": "R", "title": 5, "icon_url": "http://i/r.png", "downloads": 12.5, "follows": -3},
      {"project_id": "Q", "icon_url": "https://"},
      "not an object"
    ], "total_hits": 1234})");
  auto mods = search("mod", "", "relevance", 0);
  ASSERT_TRUE(mods) << mods.error();
  EXPECT_EQ((*mods)["total"], 1234);
  const OrderedJson& hits = (*mods)["hits"];
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(to_text(hits[0]),
            R"({"id":"P","slug":"p","title":"Pe","description":"d","icon":"https://i/p.png","downloads":12345678901,"follows":7,"author":"me","installed":true})");
  EXPECT_EQ(to_text(hits[1]),
            R"({"id":"R","slug":"","title":"","description":"","icon":null,"downloads":0,"follows":0,"author":"","installed":false})");
  EXPECT_EQ(hits[2]["icon"], "https://");
  EXPECT_EQ(hits[3]["id"], "");

  auto packs = search("resourcepack", "", "relevance", 0);
  ASSERT_TRUE(packs);
  EXPECT_EQ((*packs)["hits"][0]["installed"], false);  // P is filed as a mod, not as a pack
  EXPECT_EQ((*packs)["hits"][1]["installed"], true);

  reply_ = FakeReply::json_text(R"({"hits": [{"project_id": "P"}]})");
  auto no_total = search("mod", "", "relevance", 0);
  ASSERT_TRUE(no_total);
  EXPECT_EQ((*no_total)["total"], 0);
  EXPECT_EQ((*no_total)["hits"].size(), 1u);
}

TEST_F(Search, FailuresAnswerTheirMessage) {
  struct Case {
    std::string kind, mc;
    FakeReply reply;
    std::string error;
  } cases[] = {
      {"mods", "1.21.4", FakeReply::json(Json::object()), "Unbekannte Art: mods"},
      {"mod", "1..2", FakeReply::json(Json::object()), "Ungültige Version"},
      {"mod", "1.21.4", FakeReply::status_only(503), "api.modrinth.com antwortet mit 503 Service Unavailable"},
      {"mod", "1.21.4", FakeReply::text("<html>"), "Antwort von api.modrinth.com unlesbar: "},
  };
  for (const auto& c : cases) {
    reply_ = c.reply;
    auto answer = search(c.kind, "", "", 0, c.mc);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_EQ(requests_.size(), 2u);  // argument failures send nothing
}

}  // namespace
}  // namespace kav::content
