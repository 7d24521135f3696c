// The vendor's news: what the reader takes, once cleaned for the page, is valid text, keeps at
// most the items it had, and links only to the allowed hosts over https.
#include "core/news.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::core;
  auto news = read_news(as_text(data, size));
  if (!news) return verdict(false);
  const News clean = news_sanitize(*news);
  FUZZ_CHECK(clean.news.size() <= news->news.size());
  OrderedJson items = news_reply_items(clean);
  try {
    (void)items.dump();
    (void)launcher_reply(clean).dump();
  } catch (const std::exception&) {
    FUZZ_CHECK(!"the news reply holds text that is not valid UTF-8");
  }
  for (const auto& item : clean.news) {
    if (!item.url) continue;
    bool allowed = false;
    for (const auto& host : news_link_hosts()) {
      const std::string start = "https://" + host;
      allowed = allowed || (item.url->starts_with(start) &&
                            (item.url->size() == start.size() || std::string_view("/?#").find((*item.url)[start.size()]) != std::string_view::npos));
    }
    FUZZ_CHECK(allowed);
  }
  return verdict(true);
}
