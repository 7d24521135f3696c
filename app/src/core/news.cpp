#include "core/news.h"

#include <algorithm>

#include "build_config.h"
#include "core/catalog.h"
#include "core/i18n.h"
#include "core/signed.h"
#include "core/strict_json.h"
#include "core/text.h"

namespace kav::embedded {
std::string_view builtin_news();
}

namespace kav::core {

template <>
struct strict::Record<NewsText> {
  static const Table<NewsText>& table() {
    static const Table<NewsText> t{"NewsText",
                                   {optional("title", &NewsText::title), optional("text", &NewsText::text)}};
    return t;
  }
};

template <>
struct strict::Record<NewsItem> {
  static const Table<NewsItem>& table() {
    static const Table<NewsItem> t{"NewsItem",
                                   {required("title", &NewsItem::title), optional("date", &NewsItem::date),
                                    optional("text", &NewsItem::text), optional("image", &NewsItem::image),
                                    optional("url", &NewsItem::url), optional("i18n", &NewsItem::i18n)}};
    return t;
  }
};

template <>
struct strict::Record<LauncherInfo> {
  static const Table<LauncherInfo>& table() {
    static const Table<LauncherInfo> t{
        "LauncherInfo", {required("version", &LauncherInfo::version), required("url", &LauncherInfo::url)}};
    return t;
  }
};

template <>
struct strict::Record<News> {
  static const Table<News>& table() {
    static const Table<News> t{"News", {optional("news", &News::news), optional("launcher", &News::launcher)}};
    return t;
  }
};

namespace {

std::string vendor_base() { return std::string("https://") + build::vendor_host; }

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return s.ends_with(e); });
}

bool picture_allowed(std::string_view image) {
  const std::string prefix = vendor_base() + "/assets/";
  if (!image.starts_with(prefix)) return false;
  std::string_view rest = image.substr(prefix.size());
  if (rest.empty() || rest.find("..") != std::string_view::npos) return false;
  bool plain = std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
  return plain && ends_with_any(rest, {".jpg", ".jpeg", ".png", ".webp"});
}

// Control, white-space and quoting characters that have no place in a link we open.
bool forbidden_in_link(char32_t c) {
  if (is_control(c)) return true;
  if (is_white_space(c)) return true;
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

bool link_allowed(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  std::string_view after = url.substr(scheme.size());
  std::string_view host = after.substr(0, after.find_first_of("/?#"));
  const auto& hosts = news_link_hosts();
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return false;
  for (std::size_t i = 0; i < url.size();) {
    auto [c, length] = code_point_at(url, i);
    if (forbidden_in_link(c)) return false;
    i += length;
  }
  return true;
}

bool translation_allowed(const std::string& code, const NewsText& text) {
  auto normalized = normalize_language(code);
  return normalized && *normalized == code && code_points(text.title) <= 200 && code_points(text.text) <= 1000;
}

bool launcher_allowed(const LauncherInfo& offer) {
  const auto& v = offer.version;
  if (v.empty() || v.size() > 32) return false;
  bool plain = std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  return plain && offer.url == vendor_base() + "/download/Kavelnor-Launcher-Setup-" + v + ".exe";
}

}  // namespace

std::expected<News, std::string> read_news(std::string_view bytes) { return strict::read_text<News>(bytes); }

const std::vector<std::string>& news_link_hosts() {
  static const std::vector<std::string> hosts = {build::vendor_host, "modrinth.com", "discord.gg", "discord.com",
                                                 "www.minecraft.net"};
  return hosts;
}

std::string_view builtin_news() { return kav::embedded::builtin_news(); }

News news_sanitize(News news) {
  if (news.news.size() > 20) news.news.resize(20);
  for (auto& item : news.news) {
    if (item.image && !picture_allowed(*item.image)) item.image.reset();
    if (item.url && !link_allowed(*item.url)) item.url.reset();
    std::erase_if(item.i18n, [](const auto& entry) { return !translation_allowed(entry.first, entry.second); });
  }
  if (news.launcher && !launcher_allowed(*news.launcher)) news.launcher.reset();
  return news;
}

OrderedJson news_reply_items(const News& news) {
  OrderedJson items = OrderedJson::array();
  for (const auto& item : news.news) {
    OrderedJson j;
    j["title"] = item.title;
    j["date"] = item.date;
    j["text"] = item.text;
    j["image"] = item.image ? OrderedJson(*item.image) : OrderedJson(nullptr);
    j["url"] = item.url ? OrderedJson(*item.url) : OrderedJson(nullptr);
    if (!item.i18n.empty()) {
      OrderedJson i18n = OrderedJson::object();
      for (const auto& [code, text] : item.i18n) i18n[code] = {{"title", text.title}, {"text", text.text}};
      j["i18n"] = std::move(i18n);
    }
    items.push_back(std::move(j));
  }
  return items;
}

OrderedJson launcher_reply(const News& news) {
  if (!news.launcher) return nullptr;
  OrderedJson j;
  j["version"] = news.launcher->version;
  j["url"] = news.launcher->url;
  return j;
}

News choose_news(const std::expected<std::string, std::string>& fetched) {
  if (fetched) {
    auto record = read_news(*fetched);
    if (record && !record->news.empty()) return *record;
  }
  auto builtin = read_news(builtin_news());
  return builtin ? *builtin : News{};
}

std::expected<OrderedJson, std::string> get_catalog() {
  auto catalog = load_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  auto fetched = fetch_signed(std::string("https://") + build::vendor_host + "/launcher/news.json", "news.json");
  News news = news_sanitize(
      choose_news(fetched ? std::expected<std::string, std::string>(std::move(fetched->bytes))
                          : std::unexpected(fetched.error())));
  OrderedJson reply;
  reply["releases"] = OrderedJson::array();
  for (const auto& release : catalog->releases) reply["releases"].push_back(release_json(release));
  reply["news"] = news_reply_items(news);
  reply["launcher"] = launcher_reply(news);
  reply["offline"] = catalog->from_cache;
  return reply;
}

}  // namespace kav::core
