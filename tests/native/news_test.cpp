/*
 * Checks how news and the release catalog are read and filtered. read_news parses a news document,
 * and news_sanitize drops pictures, links, translations, items and a launcher offer that break its
 * rules. choose_news falls back to builtin_news when the fetched text is missing, unreadable or
 * empty. news_reply_items and launcher_reply turn the result into JSON, while read_catalog,
 * find_release and release_json handle the release list from core/catalog.h.
 */
#include "core/news.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/catalog.h"

namespace kav::core {
namespace {

// Base https address of the vendor site, without a trailing slash, shared by the picture, link and
// offer cases.
const std::string kVendor = std::string("https://") + build::vendor_host;

// Gives an item with only a title, so each case varies just the picture or the link.
NewsItem item_with(std::optional<std::string> image, std::optional<std::string> url) {
  NewsItem item;
  item.title = "Titel";
  item.image = std::move(image);
  item.url = std::move(url);
  return item;
}

TEST(NewsSanitize, PicturesAndLinks) {
  struct Case {
    std::string value;
    bool stays;
  };
  // Pictures stay only on the vendor host over https without a port, under /assets/ with a file
  // name. Subfolders, hyphens, underscores and the lower-case endings webp, jpg, jpeg and png
  // pass. An upper-case ending, a percent escape, "..", a missing file name or another folder drop
  // the picture.
  const std::vector<Case> pictures = {
      {kVendor + "/assets/img/sub/new-pic_2.webp", true},
      {kVendor + "/assets/a.jpg", true},
      {kVendor + "/assets/a.jpeg", true},
      {kVendor + "/assets/a.png", true},
      {kVendor + "/assets/a.JPG", false},
      {kVendor + "/assets/a%20b.png", false},
      {kVendor + "/assets/../a.png", false},
      {kVendor + "/assets/", false},
      {kVendor + "/other/a.png", false},
      {kVendor + ":443/assets/a.png", false},
      {"https://evil.example/assets/a.png", false},
      {"http://" + std::string(build::vendor_host) + "/assets/a.png", false},
  };
  for (const auto& c : pictures) {
    News news;
    news.news.push_back(item_with(c.value, std::nullopt));
    auto out = news_sanitize(news);
    // A refused picture becomes an empty optional, and the item itself stays.
    EXPECT_EQ(out.news[0].image.has_value(), c.stays) << c.value;
  }
  const std::vector<Case> links = {
      {kVendor + "/", true},
      {kVendor, true},
      {kVendor + ":8443/", false},
      {"https://modrinth.com/mod/kavelnor/changelog?x=1#top", true},
      {"https://modrinth.com?x", true},
      {"https://api.modrinth.com/v2", false},
      {"https://discord.gg/abc", true},
      {"https://discord.com/invite/abc", true},
      {"https://www.minecraft.net/download", true},
      {"https://minecraft.net/download", false},
      {"https://Modrinth.com/", false},
      {"https://user@modrinth.com/", false},
      {"HTTPS://modrinth.com/", false},
      {"https://modrinth.com/a b", false},
      {"https://modrinth.com/a\u00a0b", false},
      {"https://modrinth.com/a\"b", false},
      {"https://modrinth.com/a'b", false},
      {"https://modrinth.com/a<b", false},
      {"https://modrinth.com/a\\b", false},
      {"https://modrinth.com/a`b", false},
      {"https://modrinth.com/a\u0085b", false},
      {"https://modrinth.com/a\u3000b", false},
      {"https://modrinth.com/\u00e4", true},
  };
  for (const auto& c : links) {
    News news;
    news.news.push_back(item_with(std::nullopt, c.value));
    auto out = news_sanitize(news);
    EXPECT_EQ(out.news[0].url.has_value(), c.stays) << c.value;
  }
}

TEST(NewsSanitize, TranslationsLimitsAndLauncherOffer) {
  News news;
  // 25 items go in, and the checks below expect only the first 20 to remain.
  for (int i = 0; i < 25; ++i) news.news.push_back(item_with(std::nullopt, std::nullopt));
  // The upper-case key "EN" and the 201-character French title are dropped, leaving item 0 with no
  // translations.
  news.news[0].i18n["EN"] = NewsText{"Title", "Text"};
  news.news[0].i18n["fr"] = NewsText{std::string(201, 'a'), "Texte"};
  std::string japanese;
  for (int i = 0; i < 200; ++i) japanese += "\u3042";  // 600 bytes, 200 characters
  // A title of 200 characters (600 bytes) and a text of 1000 characters pass, so the limits count
  // characters, not bytes.
  news.news[1].i18n["ja"] = NewsText{japanese, std::string(1000, 'x')};
  news.news[1].i18n["de"] = NewsText{"Titel", ""};
  // A region suffix such as "pt-BR" and a key with a leading space are both refused, leaving "ja"
  // and "de" on item 1.
  news.news[1].i18n["pt-BR"] = NewsText{"T", ""};
  news.news[1].i18n[" ko"] = NewsText{"T", ""};
  // A text of 1001 characters drops this translation.
  news.news[2].i18n["es"] = NewsText{"T", std::string(1001, 'x')};

  struct Offer {
    std::string version;
    std::string url;
    bool stays;
  };
  // An offer stays only when its URL is the vendor's
  // /download/Kavelnor-Launcher-Setup-<version>.exe with the same version. A version with a space,
  // an empty version or one of 33 characters is refused, while "-rc1" passes.
  const std::vector<Offer> offers = {
      {"2.3.0", kVendor + "/download/Kavelnor-Launcher-Setup-2.3.0.exe", true},
      {"2.3.0-rc1", kVendor + "/download/Kavelnor-Launcher-Setup-2.3.0-rc1.exe", true},
      {"2.3 0", kVendor + "/download/Kavelnor-Launcher-Setup-2.3 0.exe", false},
      {"2.3.0", "https://evil.example/download/Kavelnor-Launcher-Setup-2.3.0.exe", false},
      {"2.3.0", kVendor + "/download/Other-Setup-2.3.0.exe", false},
      {"", kVendor + "/download/Kavelnor-Launcher-Setup-.exe", false},
      {std::string(33, '1'), kVendor + "/download/Kavelnor-Launcher-Setup-" + std::string(33, '1') + ".exe", false},
  };
  // The offer is judged separately from the items, so the item checks must give the same result
  // for every offer.
  for (const auto& offer : offers) {
    news.launcher = LauncherInfo{offer.version, offer.url};
    auto out = news_sanitize(news);
    EXPECT_EQ(out.launcher.has_value(), offer.stays) << offer.version << " " << offer.url;
    ASSERT_EQ(out.news.size(), 20u);
    EXPECT_TRUE(out.news[0].i18n.empty());
    EXPECT_EQ(out.news[1].i18n.size(), 2u);
    EXPECT_TRUE(out.news[1].i18n.contains("ja"));
    EXPECT_TRUE(out.news[1].i18n.contains("de"));
    EXPECT_TRUE(out.news[2].i18n.empty());
  }
  auto reply = news_reply_items(news_sanitize(news));
  // An item with no translations leaves the i18n key out of the reply entirely.
  EXPECT_FALSE(reply[0].contains("i18n"));
  EXPECT_EQ(reply[1]["i18n"].begin().key(), "de");
  // An item with only a title still carries every field, with empty strings for date and text and
  // nulls for image and url.
  EXPECT_EQ(to_text(reply[3]), R"({"title":"Titel","date":"","text":"","image":null,"url":null})");
}

TEST(NewsRead, DocumentRulesAndChoice) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // Every item needs a title, and repeated keys are refused. Null is accepted for image, url and
  // launcher but not for date. i18n must be an object and news an array. Unknown keys are ignored,
  // while invalid UTF-8 and trailing text are refused.
  const std::vector<Case> cases = {
      {"minimal", R"({"news":[{"title":"a"}]})", true},
      {"no title", R"({"news":[{"title":"a"},{"text":"b"}]})", false},
      {"repeated key", R"({"news":[{"title":"a","title":"b"}]})", false},
      {"null image", R"({"news":[{"title":"a","image":null,"url":null}],"launcher":null})", true},
      {"null date", R"({"news":[{"title":"a","date":null}]})", false},
      {"i18n array", R"({"news":[{"title":"a","i18n":[]}]})", false},
      {"news object", R"({"news":{}})", false},
      {"unknown keys", R"({"extra":1,"news":[{"title":"a","more":[1,2]}]})", true},
      {"invalid utf-8", "{\"news\":[{\"title\":\"\xff\"}]}", false},
      {"trailing text", R"({"news":[]} x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_news(c.text).has_value(), c.readable) << c.name;
  }
  // Unlike keys inside an item, a repeated language inside i18n is accepted, and the last value
  // wins.
  auto twice = read_news(R"({"news":[{"title":"a","i18n":{"fr":{"title":"1"},"fr":{"title":"2"}}}]})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->news[0].i18n.at("fr").title, "2");
}

TEST(NewsRead, BuiltinNewsPassesSanitizeUnchanged) {
  auto builtin = read_news(builtin_news());
  ASSERT_TRUE(builtin.has_value()) << builtin.error();
  ASSERT_EQ(builtin->news.size(), 6u);
  EXPECT_EQ(builtin->news[0].date, "2026-12-08");
  EXPECT_EQ(builtin->launcher->version, "2.2.0");
  auto sanitized = news_sanitize(*builtin);
  // Sanitizing the built-in news changes neither the items nor the offer, so the built-in text
  // must keep to every rule above.
  EXPECT_EQ(to_text(news_reply_items(sanitized)), to_text(news_reply_items(*builtin)));
  EXPECT_EQ(to_text(launcher_reply(sanitized)), to_text(launcher_reply(*builtin)));
  for (const auto& item : sanitized.news) {
    EXPECT_TRUE(item.image && item.url) << item.title;
    EXPECT_EQ(item.i18n.size(), 12u) << item.title;
  }
}

TEST(NewsRead, FallsBackToBuiltinNews) {
  struct Case {
    std::string name;
    std::expected<std::string, std::string> fetched;
    std::size_t items;
    std::optional<std::string> launcher;
  };
  // Failed, unreadable and empty documents all fall back to the six built-in items and the 2.2.0
  // offer, even when the empty document brings its own offer. A document with one item is used as
  // it is, and it has no offer.
  const std::vector<Case> cases = {
      {"fetch failed", std::unexpected("Keine Verbindung"), 6, "2.2.0"},
      {"unreadable", std::string("{"), 6, "2.2.0"},
      {"empty list with its own offer",
       std::string(R"({"news":[],"launcher":{"version":"2.3.0","url":"x"}})"), 6, "2.2.0"},
      {"one item", std::string(R"({"news":[{"title":"a"}]})"), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto news = choose_news(c.fetched);
    EXPECT_EQ(news.news.size(), c.items) << c.name;
    EXPECT_EQ(news.launcher ? std::optional(news.launcher->version) : std::nullopt, c.launcher) << c.name;
  }
}

TEST(CatalogRead, DocumentRules) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // Each release needs mc, version, file, sha256 and size, and unknown keys are ignored. size
  // takes the full unsigned 64-bit range but no negative or fractional value. java may be left out
  // but not null, and 4294967296 is too big for it. Repeated keys, a top-level object and trailing
  // text are refused.
  const std::vector<Case> cases = {
      {"empty", "[]", true},
      {"full", R"([{"mc":"1.21.11","version":"2.2.4","file":"k.jar","sha256":"ab","size":5,"java":21}])", true},
      {"no java", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":18446744073709551615}])", true},
      {"extra key", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":1,"zzz":{}}])", true},
      {"java null", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":1,"java":null}])", false},
      {"size -1", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":-1}])", false},
      {"size 1.5", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":1.5}])", false},
      {"java too big", R"([{"mc":"1","version":"2","file":"f","sha256":"s","size":1,"java":4294967296}])", false},
      {"missing file", R"([{"mc":"1","version":"2","sha256":"s","size":1}])", false},
      {"repeated", R"([{"mc":"1","mc":"1","version":"2","file":"f","sha256":"s","size":1}])", false},
      {"object", R"({"mc":"1"})", false},
      {"trailing", "[] []", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_catalog(c.text).has_value(), c.readable) << c.name;
  }
  auto two = read_catalog(R"([{"mc":"1.21.11","version":"1","file":"a","sha256":"s","size":1},
                               {"mc":"1.21.11","version":"2","file":"b","sha256":"s","size":1}])");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  // With two releases for the same mc, find_release returns the first in list order.
  EXPECT_EQ(find_release(*two, "1.21.11")->version, "1");
  // A missing java reads as 0, and release_json writes that 0 back out, as shown below.
  EXPECT_EQ(two->at(0).java, 0u);
  EXPECT_EQ(to_text(release_json(two->at(1))),
            R"({"mc":"1.21.11","version":"2","file":"b","sha256":"s","size":1,"java":0})");
  auto object = read_catalog(R"({"mc":"1"})");
  // A refused catalog gives an error text that carries the line and column.
  EXPECT_NE(object.error().find("line 1 column"), std::string::npos) << object.error();
}

}  // namespace
}  // namespace kav::core
