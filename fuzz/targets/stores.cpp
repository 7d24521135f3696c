// The launcher's own stores, each read from what the file held and written back by its writer
// (first byte mod 6): accounts, servers.json, stats.json, an instance's content store, a cached
// player profile and the signature state. What was read is written so that it reads again to the
// same value: writing a second time gives the same text.
#include <fstream>

#include "accounts/profile.h"
#include "accounts/store.h"
#include "content/content_store.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/signed.h"
#include "play/servers.h"
#include "play/stats.h"
#include "support.h"

namespace {

using namespace kav;

constexpr std::string_view mc = "1.21.4";

// Load what `path` holds, save it, load and save again: the two saved texts are the same.
// Answers whether the first load took the file (it differs from what a missing file gives).
template <class Load, class Save, class Same>
bool round_trip(const std::filesystem::path& path, std::string_view bytes, Load load, Save save, Same same) {
  std::filesystem::remove(path);
  const auto missing = load();
  put_file(path, bytes);
  const auto first = load();
  save(first);
  const std::string once = file_text(path);
  const auto second = load();
  FUZZ_CHECK(same(first, second));
  save(second);
  FUZZ_CHECK(file_text(path) == once);
  return !same(first, missing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)fuzz_home();
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      // The account store's text (the file holds it sealed).
      auto accounts = accounts::accounts_from_text(text);
      if (!accounts) return verdict(false);
      auto again = accounts::accounts_from_text(accounts::accounts_to_text(*accounts));
      FUZZ_CHECK(again && *again == *accounts);
      for (const auto& a : *accounts) {
        auto info = accounts::account_info(a);
        FUZZ_CHECK(info.uuid == a.uuid && info.name == a.name && info.skin_url == a.skin_url);
      }
      return verdict(true);
    }
    case 1:
      return verdict(round_trip(
          play::servers_json_path(), text, [] { return play::load_servers(); },
          [](const play::ServerList& s) { FUZZ_CHECK(play::save_servers(s).has_value()); },
          [](const auto& a, const auto& b) { return a == b; }));
    case 2:
      return verdict(round_trip(
          play::stats_path(), text, [] { return play::load_stats(); }, [](const play::Stats& s) { play::save_stats(s); },
          [](const play::Stats& a, const play::Stats& b) {
            if (a.days != b.days || a.versions.size() != b.versions.size()) return false;
            for (const auto& [k, e] : a.versions) {
              auto it = b.versions.find(k);
              if (it == b.versions.end() || it->second.seconds != e.seconds || it->second.launches != e.launches ||
                  it->second.last != e.last)
                return false;
            }
            return true;
          }));
    case 3:
      std::filesystem::create_directories(core::instance_dir(mc));
      return verdict(round_trip(
          content::content_store_path(mc), text, [] { return content::read_content_store(mc); },
          [](const content::Store& s) { content::write_content_store(mc, s); },
          [](const content::Store& a, const content::Store& b) {
            if (a.unknown != b.unknown || a.files.size() != b.files.size()) return false;
            for (const auto& [k, e] : a.files) {
              auto it = b.files.find(k);
              if (it == b.files.end()) return false;
              const auto& f = it->second;
              if (f.project_id != e.project_id || f.version_id != e.version_id || f.title != e.title ||
                  f.icon != e.icon || f.version != e.version || f.dependency != e.dependency)
                return false;
            }
            return true;
          }));
    case 4: {
      auto profile = accounts::read_profile_json(text);
      if (!profile) return verdict(false);
      std::string written;
      accounts::write_profile_json(*profile, written);
      auto again = accounts::read_profile_json(written);
      FUZZ_CHECK(again && *again == *profile);
      // The cache file of the profile's name stays in the profile cache.
      FUZZ_CHECK(is_inside(core::cache_dir() / "profiles", accounts::profile_cache_path(profile->name)) ||
                 !core::is_player_name(profile->name));
      return verdict(true);
    }
    default:
      return verdict(round_trip(
          core::signed_state_path(), text, [] { return core::read_signed_state(); },
          [](const core::SignedState& s) { put_file(core::signed_state_path(), core::signed_state_text(s)); },
          [](const auto& a, const auto& b) { return a == b; }));
  }
}
