#include "core/news.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  auto news = read_news(as_text(data, size));
  if (news) (void)news_reply_items(news_sanitize(*news)).dump();
  return 0;
}
