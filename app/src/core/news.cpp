#include "core/news.h"

#include <algorithm>

#include "build_config.h"
#include "core/embedded_builtin_news.h"
#include "core/i18n.h"

namespace kav::core {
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
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
      c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
    return true;
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

// Code points of valid UTF-8 (news texts are checked when read).
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool link_allowed(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  std::string_view after = url.substr(scheme.size());
  std::string_view host = after.substr(0, after.find_first_of("/?#"));
  const auto& hosts = news_link_hosts();
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return false;
  auto cps = decode_utf8(url);
  return std::none_of(cps.begin(), cps.end(), forbidden_in_link);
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

const std::vector<std::string>& news_link_hosts() {
  static const std::vector<std::string> hosts = {build::vendor_host, "modrinth.com", "discord.gg", "discord.com",
                                                 "www.minecraft.net"};
  return hosts;
}

std::string_view builtin_news() { return embedded::builtin_news; }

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

}  // namespace kav::core
