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
#include "build_config.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "core/strict_json.h"
#include "platform/clock.h"
#include "platform/env.h"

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


std::mutex label_mutex;
std::optional<std::string> label_override;

std::string proof_label() {
  std::lock_guard lock(label_mutex);
  return label_override ? *label_override : std::string(build::cape_proof_label);
}

std::string sign_in_message() {
  return core::tr("Melde dich im Launcher mit deinem Microsoft-Konto an, dann kannst du hier Umhänge anziehen.");
}

// The uuid without "-", lower-cased.
std::string account_key(std::string_view uuid) {
  std::string key;
  for (char c : uuid) {
    if (c == '-') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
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
  auto text = core::read_file(*path);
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
  return std::filesystem::path(*folder) / ".kavelnor" / "cape-session.json";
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
