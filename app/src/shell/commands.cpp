// The launcher's one command table, in the order of the UI's command list. A command appears
// here only once its body is built; unknown names are answered by the framework. A row names its
// own failure text when the command has one the player already knows; the others answer the
// generic one.
#include "shell/dispatcher.h"

#include "accounts/profile.h"
#include "accounts/signin.h"
#include "accounts/store.h"
#include "capes/library.h"
#include "capes/market.h"
#include "accounts/whoami.h"
#include "content/import.h"
#include "content/install.h"
#include "content/listing.h"
#include "content/search.h"
#include "content/toggle.h"
#include "content/content_update.h"
#include "capes/status.h"
#include "capes/submission.h"
#include "capes/wear.h"
#include "core/language_commands.h"
#include "core/news.h"
#include "core/settings.h"
#include "install/install_command.h"
#include "install/instance.h"
#include "install/update.h"
#include "play/stats.h"
#include "play/ping.h"
#include "play/screenshots.h"
#include "play/launch.h"
#include "play/servers.h"
#include "play/servers_dat.h"
#include "play/watcher.h"
#include "shell/shell_commands.h"

namespace kav::shell {
namespace {

std::expected<std::any, std::string> read_settings_arg(const Json& value) {
  auto settings = core::settings_from_value(value);
  if (!settings) return std::unexpected(settings.error());
  return std::any(std::move(*settings));
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = {
      {"get_state", Mode::Sync, {{"state", ArgType::State}},
       [](const Args& a) -> Result { return get_state(a.state()); }},
      {"save_settings", Mode::Sync, {{"value", ArgType::Object, read_settings_arg}},
       [](const Args& a) -> Result { return core::save_settings_command(a.object<core::Settings>("value")); }},
      {"get_language", Mode::Sync, {}, [](const Args&) -> Result { return core::get_language_command(); }},
      {"set_language", Mode::Sync, {{"lang", ArgType::Text}},
       [](const Args& a) -> Result { return core::set_language_command(a.text("lang")); }},
      {"i18n_table", Mode::Sync, {{"lang", ArgType::Text}},
       [](const Args& a) -> Result { return core::i18n_table_command(a.text("lang")); }},
      {"get_catalog", Mode::Async, {}, [](const Args&) -> Result { return core::get_catalog(); }},
      {"install", Mode::Async, {{"state", ArgType::State}, {"mc", ArgType::Text}, {"verify", ArgType::Boolean}},
       install::install_command, "Installation fehlgeschlagen"},
      {"check_updates", Mode::Async, {}, [](const Args&) -> Result { return install::check_updates(); }},
      {"list_instances", Mode::Sync, {}, [](const Args&) -> Result { return install::list_instances_command(); }},
      // Asynchronous: the recycle bin takes its time on a big folder and may ask the player first,
      // which must neither stop the window nor run inside its message handler.
      {"remove_instance", Mode::Async, {{"state", ArgType::State}, {"mc", ArgType::Text}},
       [](const Args& a) -> Result { return remove_instance(a.state(), a.text("mc")); }},
      {"open_folder", Mode::Sync, {{"mc", ArgType::OptionalText}, {"which", ArgType::Text}},
       [](const Args& a) -> Result { return open_folder(a.optional_text("mc"), a.text("which")); }},
      {"open_file", Mode::Sync, {{"path", ArgType::Text}},
       [](const Args& a) -> Result { return open_file(a.text("path")); }},
      {"open_url", Mode::Sync, {{"url", ArgType::Text}},
       [](const Args& a) -> Result { return open_url(a.text("url")); }},
      {"open_minecraft_launcher", Mode::Sync, {}, [](const Args&) -> Result { return open_minecraft_launcher(); }},
      {"login", Mode::Async, {}, [](const Args&) -> Result { return accounts::login_command(); }},
      {"logout", Mode::Sync, {}, [](const Args&) -> Result { return accounts::logout_command(); }},
      {"launch", Mode::Async, {{"state", ArgType::State}, {"mc", ArgType::Text}, {"join", ArgType::OptionalText}},
       play::launch_command, "Start fehlgeschlagen"},
      {"kill_game", Mode::Sync, {{"state", ArgType::State}},
       [](const Args& a) -> Result { return play::kill_game(a.state()); }},
      {"stats_get", Mode::Sync, {}, [](const Args&) -> Result { return play::stats_get(); }},
      {"screenshots_list", Mode::Sync, {}, [](const Args&) -> Result { return play::screenshots_list(); }},
      {"screenshot_delete", Mode::Sync, {{"mc", ArgType::Text}, {"name", ArgType::Text}},
       [](const Args& a) -> Result { return play::screenshot_delete(a.text("mc"), a.text("name")); }},
      {"screenshot_reveal", Mode::Sync, {{"mc", ArgType::Text}, {"name", ArgType::Text}},
       [](const Args& a) -> Result { return play::screenshot_reveal(a.text("mc"), a.text("name")); }},
      {"servers_list", Mode::Sync, {}, [](const Args&) -> Result { return play::servers_list(); }},
      {"server_add", Mode::Sync, {{"name", ArgType::Text}, {"address", ArgType::Text}},
       [](const Args& a) -> Result { return play::server_add(a.text("name"), a.text("address")); }},
      {"server_remove", Mode::Sync, {{"address", ArgType::Text}},
       [](const Args& a) -> Result { return play::server_remove(a.text("address")); }},
      {"server_reorder", Mode::Sync, {{"addresses", ArgType::TextList}},
       [](const Args& a) -> Result { return play::server_reorder(a.texts("addresses")); }},
      {"server_ping", Mode::Async, {{"address", ArgType::Text}},
       [](const Args& a) -> Result { return play::server_ping(a.text("address")); }, "Server nicht erreichbar"},
      {"server_to_game", Mode::Sync, {{"mc", ArgType::Text}, {"name", ArgType::Text}, {"address", ArgType::Text}},
       [](const Args& a) -> Result { return play::server_to_game(a.text("mc"), a.text("name"), a.text("address")); }},
      {"game_servers", Mode::Sync, {{"mc", ArgType::Text}},
       [](const Args& a) -> Result { return play::game_servers(a.text("mc")); }},
      {"cape_library", Mode::Sync, {}, [](const Args&) -> Result { return capes::cape_library(); }},
      {"cape_read_image", Mode::Async, {{"path", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_read_image(a.text("path")); }},
      {"cape_texture", Mode::Sync, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_texture(a.text("id")); }},
      {"cape_source", Mode::Sync, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_source(a.text("id")); }},
      {"cape_save", Mode::Sync,
       {{"id", ArgType::OptionalText}, {"texture", ArgType::Text}, {"thumb", ArgType::Text},
        {"source", ArgType::OptionalText}},
       [](const Args& a) -> Result {
         return capes::cape_save(a.optional_text("id"), a.text("texture"), a.text("thumb"), a.optional_text("source"));
       }},
      {"cape_set_thumb", Mode::Sync, {{"id", ArgType::Text}, {"thumb", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_set_thumb(a.text("id"), a.text("thumb")); }},
      {"cape_delete", Mode::Sync, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_delete(a.text("id")); }},
      {"cape_favorite", Mode::Sync, {{"key", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_favorite(a.text("key")); }},
      {"cape_market", Mode::Async, {}, [](const Args&) -> Result { return capes::cape_market(); }},
      {"cape_status", Mode::Async, {}, [](const Args&) -> Result { return capes::cape_status(); }},
      {"cape_template_preview", Mode::Async, {{"template", ArgType::Object, capes::read_template_arg}},
       [](const Args& a) -> Result { return capes::cape_template_preview(a.object<capes::Template>("template")); }},
      {"cape_wear_image", Mode::Async, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_wear_image(a.text("id")); }},
      {"cape_wear_template", Mode::Async, {{"template", ArgType::Object, capes::read_template_arg}},
       [](const Args& a) -> Result { return capes::cape_wear_template(a.object<capes::Template>("template")); }},
      {"cape_wear_market", Mode::Async, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_wear_market(a.text("id")); }},
      {"cape_take_off", Mode::Async, {}, [](const Args&) -> Result { return capes::cape_take_off(); }},
      {"cape_submit", Mode::Async, {{"id", ArgType::Text}, {"title", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_submit(a.text("id"), a.text("title")); }},
      {"cape_withdraw", Mode::Async, {{"id", ArgType::Text}},
       [](const Args& a) -> Result { return capes::cape_withdraw(a.text("id")); }},
      {"whoami", Mode::Sync, {}, [](const Args&) -> Result { return accounts::whoami_command(); }},
      {"player_profile", Mode::Async, {{"name", ArgType::Text}},
       [](const Args& a) -> Result { return accounts::player_profile_command(a.text("name")); }},
      {"content_search", Mode::Async,
       {{"mc", ArgType::Text}, {"kind", ArgType::Text}, {"query", ArgType::Text}, {"sort", ArgType::Text},
        {"offset", ArgType::U32}},
       [](const Args& a) -> Result {
         return content::content_search(a.text("mc"), a.text("kind"), a.text("query"), a.text("sort"), a.u32("offset"));
       }},
      {"content_list", Mode::Async, {{"mc", ArgType::Text}, {"kind", ArgType::Text}},
       [](const Args& a) -> Result { return content::content_list(a.text("mc"), a.text("kind")); }},
      {"content_install", Mode::Async,
       {{"state", ArgType::State}, {"mc", ArgType::Text}, {"kind", ArgType::Text}, {"project", ArgType::Text}},
       [](const Args& a) -> Result {
         return content::content_install(a.state(), a.text("mc"), a.text("kind"), a.text("project"));
       }},
      {"content_update", Mode::Async,
       {{"state", ArgType::State}, {"mc", ArgType::Text}, {"kind", ArgType::Text}, {"file", ArgType::Text}},
       [](const Args& a) -> Result {
         return content::content_update(a.state(), a.text("mc"), a.text("kind"), a.text("file"));
       }},
      {"content_toggle", Mode::Sync,
       {{"state", ArgType::State},
        {"mc", ArgType::Text},
        {"kind", ArgType::Text},
        {"file", ArgType::Text},
        {"enabled", ArgType::Boolean}},
       [](const Args& a) -> Result {
         return content::content_toggle(a.state(), a.text("mc"), a.text("kind"), a.text("file"), a.boolean("enabled"));
       }},
      {"content_remove", Mode::Sync,
       {{"state", ArgType::State}, {"mc", ArgType::Text}, {"kind", ArgType::Text}, {"file", ArgType::Text}},
       [](const Args& a) -> Result {
         return content::content_remove(a.state(), a.text("mc"), a.text("kind"), a.text("file"));
       }},
      {"mods_import", Mode::Sync, {{"mc", ArgType::Text}, {"paths", ArgType::TextList}},
       [](const Args& a) -> Result { return content::mods_import(a.text("mc"), a.texts("paths")); }},
  };
  return table;
}

}  // namespace kav::shell
