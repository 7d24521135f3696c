#pragma once
// The vendor's news and launcher offer, the built-in news, and the catalog command that hands
// releases and news to the UI.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::core {

struct NewsText {
  std::string title;
  std::string text;
};

struct NewsItem {
  std::string title;
  std::string date;
  std::string text;
  std::optional<std::string> image;
  std::optional<std::string> url;
  std::map<std::string, NewsText> i18n;  // by language code, byte order
};

struct LauncherInfo {
  std::string version;
  std::string url;
};

struct News {
  std::vector<NewsItem> news;
  std::optional<LauncherInfo> launcher;
};

// Reads news.json (or the built-in text); strings must be valid UTF-8, a repeated key fails.
std::expected<News, std::string> read_news(std::string_view bytes);

// The news text carried by the program.
std::string_view builtin_news();

// Drops what the UI must not show: surplus items, foreign pictures and links, odd translations,
// a launcher offer that is not our installer.
News news_sanitize(News news);

// The hosts a news link may point to.
const std::vector<std::string>& news_link_hosts();

// The news part of the catalog reply: {news: [...], launcher: {...} | null} in reply form.
OrderedJson news_reply_items(const News& news);
OrderedJson launcher_reply(const News& news);

// The body of the catalog command: releases, news, launcher offer and whether the catalog came
// from the cached copy.
std::expected<OrderedJson, std::string> get_catalog();

// Picks the news to show: the fetched record when it has items, else the built-in one.
News choose_news(const std::expected<std::string, std::string>& fetched);

}  // namespace kav::core
