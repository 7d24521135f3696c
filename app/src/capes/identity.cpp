#include "capes/identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "accounts/store.h"
#include "accounts/token.h"
#include "build_config.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/text.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/settings.h"
#include "core/strict_json.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/native_path.h"

namespace kav::capes {

struct KeyEntry {
  std::string name;
  std::string token;
  std::int64_t expires = 0;
  std::int64_t updated = 0;
};

struct KeyFile {
  std::string server;
  std::optional<std::string> last;
  std::map<std::string, KeyEntry> accounts;
};

}  // namespace kav::capes

namespace kav::core::strict {

template <>
struct Record<capes::KeyEntry> {
  static const Table<capes::KeyEntry>& table() {
    static const Table<capes::KeyEntry> t{"KeyEntry",
                                          {
                                              required("name", &capes::KeyEntry::name),
                                              required("token", &capes::KeyEntry::token),
                                              required("expires", &capes::KeyEntry::expires),
                                              optional("updated", &capes::KeyEntry::updated),
                                          }};
    return t;
  }
};

template <>
struct Record<capes::KeyFile> {
  static const Table<capes::KeyFile>& table() {
    static const Table<capes::KeyFile> t{"KeyFile",
                                         {
                                             required("server", &capes::KeyFile::server),
                                             optional("last", &capes::KeyFile::last),
                                             optional("accounts", &capes::KeyFile::accounts),
                                         }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::capes {
namespace {

using namespace std::chrono_literals;

const std::string join_url = "https://sessionserver.mojang.com/session/minecraft/join";
constexpr auto join_time_limit = 20'000ms;

std::mutex label_mutex;
std::optional<std::string> label_override;

std::string proof_label() {
  std::lock_guard lock(label_mutex);
  return label_override ? *label_override : std::string(build::cape_proof_label);
}

// The account list is loaded, refreshed and saved whole; two joins at once would each save a
// list that lacks the other's refresh.
std::mutex& account_store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sign_in_message() {
  return core::tr("Melde dich im Launcher mit deinem Microsoft-Konto an, dann kannst du hier Umhänge anziehen.");
}

// The uuid without "-", lower-cased.
std::string account_key(std::string_view uuid) {
  std::string key = core::to_lower(uuid);
  std::erase(key, '-');
  return key;
}

std::string hex(const unsigned char* data, std::size_t size) {
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

bool is_token_text(std::string_view token) {
  if (token.size() < 20 || token.size() > 200) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<CapeProof> session_identity() {
  const auto path = cape_session_path();
  if (!path) return std::nullopt;
  auto text = core::read_file(*path, core::record_limit);
  if (!text) return std::nullopt;
  auto file = core::strict::read_text<KeyFile>(*text);
  if (!file) return std::nullopt;

  std::string server = file->server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (server != capes_base_url()) return std::nullopt;

  const auto now = static_cast<std::int64_t>(platform::unix_millis());
  const std::pair<const std::string, KeyEntry>* best = nullptr;
  const auto rank = [&](const std::pair<const std::string, KeyEntry>& e) {
    return std::pair{file->last && *file->last == e.first, e.second.updated};
  };
  for (const auto& entry : file->accounts) {
    const auto& [key, value] = entry;
    if (!is_lower_hex(key, 32) || !core::is_player_name(value.name) || !is_token_text(value.token) ||
        value.expires <= now)
      continue;
    if (!best || rank(entry) > rank(*best)) best = &entry;
  }
  if (!best) return std::nullopt;
  return CapeProof{best->first, best->second.name, SessionToken{best->second.token}, best->second.expires};
}

// The three join steps that touch the account store, in one turn: load, refresh, save.
std::expected<accounts::Account, std::string> refreshed_first_account() {
  std::lock_guard lock(account_store_mutex());
  auto list = accounts::load_accounts();
  if (list.empty()) return std::unexpected(sign_in_message());
  if (auto refreshed = accounts::refresh_account(list.front()); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  (void)accounts::save_refreshed_account(list.front());  // the join goes on with the fresh token even so
  return list.front();
}

std::expected<void, std::string> session_join(QueryPairs& pairs) {
  auto account = refreshed_first_account();
  if (!account) return std::unexpected(std::move(account.error()));

  const std::string nonce = auth_nonce();
  const std::string server_id = join_server_id(nonce);
  OrderedJson body;
  body["accessToken"] = account->mc_token;
  body["selectedProfile"] = account_key(account->uuid);
  body["serverId"] = server_id;

  core::HttpRequest request;
  request.method = "POST";
  request.url = join_url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = to_text(body);
  request.timeout = join_time_limit;
  // The body holds the access token: it goes to Mojang's session server and nowhere else.
  request.follow_redirects = false;

  auto response = core::http_client().send(request);
  if (!response) return std::unexpected(core::tr("Mojang ist gerade nicht erreichbar. Versuch es gleich nochmal."));
  const long status = response->status();
  if (status == 401 || status == 403)
    return std::unexpected(core::tr("Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an."));
  if (status < 200 || status > 299)
    return std::unexpected(
        core::fill_placeholder(core::tr("Mojang antwortet mit {status}"), "{status}", std::to_string(status)));
  pairs.emplace_back("name", account->name);
  pairs.emplace_back("serverId", server_id);
  pairs.emplace_back("nonce", nonce);
  return {};
}

}  // namespace

bool is_lower_hex(std::string_view text, std::size_t n) {
  return text.size() == n &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string auth_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("Umhang: no random bytes\n", stderr);
    std::abort();
  }
  return hex(bytes, sizeof bytes);
}

std::string join_server_id(std::string_view nonce) {
  const std::string input = proof_label() + std::string(nonce);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, 20);
}

std::optional<std::filesystem::path> cape_session_path() {
  auto folder = platform::env_var("USERPROFILE");
  if (!folder) folder = platform::env_var("HOME");
  if (!folder) return std::nullopt;
  return platform::path_from_text(*folder) / ".kavelnor" / "cape-session.json";
}

std::optional<CapeProof> cape_identity() {
  const auto list = accounts::load_accounts();
  if (!list.empty()) {
    const std::string key = account_key(list.front().uuid);
    if (is_lower_hex(key, 32)) return CapeProof{key, list.front().name, NeedJoin{}, 0};
  }
  return session_identity();
}

std::expected<CapeProof, std::string> require_cape_identity() {
  auto identity = cape_identity();
  if (!identity) return std::unexpected(sign_in_message());
  return std::move(*identity);
}

std::expected<std::optional<std::string>, std::string> prove_identity(const CapeProof& proof, QueryPairs& pairs) {
  if (const auto* session = std::get_if<SessionToken>(&proof.auth)) return std::optional<std::string>(session->token);
  if (auto joined = session_join(pairs); !joined) return std::unexpected(std::move(joined.error()));
  return std::optional<std::string>();
}

ScopedProofLabel::ScopedProofLabel(std::string label) {
  std::lock_guard lock(label_mutex);
  previous_ = std::move(label_override);
  label_override = std::move(label);
}

ScopedProofLabel::~ScopedProofLabel() {
  std::lock_guard lock(label_mutex);
  label_override = std::move(previous_);
}

}  // namespace kav::capes
