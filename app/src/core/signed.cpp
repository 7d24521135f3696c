#include "core/signed.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/native_path.h"

namespace kav::core {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string message(std::string_view german, std::string_view file) {
  return fill_placeholder(tr(german), "{file}", file);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct PublicKey {
  std::string key_id;     // 8 bytes
  std::string key_bytes;  // 32 bytes
};

struct Signature {
  bool prehashed = false;
  std::string key_id;      // 8 bytes
  std::string signature;   // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

std::optional<PublicKey> decode_public_key(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  return PublicKey{bytes->substr(2, 8), bytes->substr(10, 32)};
}

// The first four lines, LF separated, a CR before the LF dropped.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (lines.size() < count) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos && text.empty()) break;
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<Signature> parse_signature(std::string_view text) {
  auto lines = first_lines(text, 4);
  if (lines.size() < 4) return std::nullopt;
  auto sig = base64_decode_strict(lines[1]);
  auto global = base64_decode_strict(lines[3]);
  if (!sig || sig->size() != 74) return std::nullopt;
  if (lines[2].size() < kTrustedPrefix.size() || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  if (!global || global->size() != 64) return std::nullopt;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return std::nullopt;
  Signature s;
  s.prehashed = (*sig)[1] == 'D';
  s.key_id = sig->substr(2, 8);
  s.signature = sig->substr(10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  s.global_signature = *global;
  return s;
}

bool ed25519_verify(const std::string& key, std::string_view data, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// Digits with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::unexpected("padding in the middle");
      v[k] = base64_value(c);
      if (v[k] < 0) return std::unexpected("invalid character");
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    // Bits that the padding hides must be zero, so one text has one meaning.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::unexpected("non-canonical");
  }
  return out;
}

namespace {
std::mutex test_keys_mutex;
std::optional<std::vector<std::string>> test_keys;
}  // namespace

void set_public_keys_for_tests(std::vector<std::string> keys) {
  std::lock_guard lock(test_keys_mutex);
  test_keys = std::move(keys);
}

std::vector<std::string> builtin_public_keys() {
  {
    std::lock_guard lock(test_keys_mutex);
    if (test_keys) return *test_keys;
  }
  std::vector<std::string> keys;
  for (const char* k : {build::catalog_pubkey, build::news_pubkey}) {
    if (*k) keys.emplace_back(k);
  }
  return keys;
}

std::expected<SignatureInfo, std::string> verify_signature(std::string_view document, std::string_view signature,
                                                           std::string_view name,
                                                           const std::vector<std::string>& public_keys,
                                                           std::uint64_t now, std::uint64_t stored_seq) {
  std::vector<PublicKey> keys;
  for (const auto& text : public_keys) {
    if (auto key = decode_public_key(text)) keys.push_back(*key);
  }
  if (keys.empty()) return std::unexpected(tr("Im Launcher ist kein Signaturschlüssel hinterlegt"));

  auto sig = parse_signature(signature);
  if (!sig) return std::unexpected(message("Signatur von {file} unlesbar", name));

  bool verified = false;
  if (sig->prehashed) {
    auto digest = blake2b512(document);
    for (const auto& key : keys) {
      if (key.key_id != sig->key_id || !digest) continue;
      if (!ed25519_verify(key.key_bytes, *digest, sig->signature)) continue;
      if (!ed25519_verify(key.key_bytes, sig->signature + sig->trusted_comment, sig->global_signature)) continue;
      verified = true;
      break;
    }
  }
  if (!verified) return std::unexpected(message("Signatur von {file} ist ungültig", name));

  std::optional<std::string_view> file;
  std::optional<std::uint64_t> seq, expires;
  for (std::string_view piece : split_white_space(sig->trusted_comment)) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(message("Signatur von {file} hat einen unbekannten Kommentar", name));
    std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
    bool repeated = false;
    if (key == "file") {
      repeated = file.has_value();
      file = value;
    } else if (key == "seq" || key == "expires") {
      auto number = parse_u64(value);
      if (!number) return std::unexpected(message("Signatur von {file} hat einen unlesbaren Kommentar", name));
      auto& slot = key == "seq" ? seq : expires;
      repeated = slot.has_value();
      slot = number;
    } else {
      return std::unexpected(message("Signatur von {file} hat einen unbekannten Kommentar", name));
    }
    if (repeated) return std::unexpected(message("Signatur von {file} hat einen doppelten Eintrag", name));
  }
  if (!file || !seq || !expires) return std::unexpected(message("Signatur von {file} ist unvollständig", name));
  if (*file != name) return std::unexpected(message("Signatur gehört nicht zu {file}", name));
  if (now >= *expires) return std::unexpected(message("{file} ist abgelaufen", name));
  if (*seq < stored_seq) return std::unexpected(message("{file} ist älter als der zuletzt geprüfte Stand", name));
  return SignatureInfo{*seq, *expires};
}

}  // namespace kav::core

namespace kav::core {
namespace {

// Serves callers one at a time in the order they asked (a ticket lock).
class FairLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

FairLock signed_lock;

constexpr std::uint64_t kDocumentLimit = 16 * 1024 * 1024;
constexpr std::uint64_t kSignatureLimit = 4096;

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [c, length] = code_point_at(s, i);
    if (length == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::filesystem::path signed_state_path() { return cache_dir() / "signiert.json"; }

SignedState read_signed_state() {
  auto text = read_file(signed_state_path(), small_record_limit);
  if (!text) return {};
  auto state = strict::read_text<SignedState>(*text);
  return state ? *state : SignedState{};
}

std::string signed_state_text(const SignedState& state) { return to_text(Json(state)); }

std::expected<SignedDocument, std::string> fetch_signed(const std::string& url, const std::string& name) {
  std::lock_guard hold(signed_lock);
  const auto copy_path = cache_dir() / platform::path_from_text(name);
  const auto signature_copy_path = cache_dir() / platform::path_from_text(name + ".minisig");
  const std::uint64_t now = platform::unix_seconds();
  SignedState state = read_signed_state();
  const std::uint64_t stored = state.contains(name) ? state[name] : 0;
  const auto keys = builtin_public_keys();

  auto online = [&]() -> std::expected<std::pair<std::string, std::uint64_t>, std::string> {
    auto document = fetch_bytes(url, kDocumentLimit);
    if (!document) return std::unexpected(document.error());
    auto signature = fetch_bytes(url + ".minisig", kSignatureLimit);
    if (!signature) return std::unexpected(signature.error());
    if (!valid_utf8(*signature)) return std::unexpected(fill_placeholder(tr("Signatur von {file} unlesbar"), "{file}", name));
    auto info = verify_signature(*document, *signature, name, keys, now, stored);
    if (!info) return std::unexpected(info.error());
    // The signature copy goes first: a document copy never stands without its signature.
    if (write_file_atomic(signature_copy_path, *signature)) (void)write_file_atomic(copy_path, *document);
    return std::pair{std::move(*document), info->seq};
  }();

  if (online) {
    if (online->second > stored) {
      // Against the state as it is now: another document's number filed meanwhile stays.
      if (auto records = RecordsLock::take()) {
        SignedState now = read_signed_state();
        if (online->second > now[name]) {
          now[name] = online->second;
          (void)write_file_atomic(signed_state_path(), signed_state_text(now));
        }
      }
    }
    return SignedDocument{std::move(online->first), false};
  }

  // A copy is read within the bounds its download had.
  auto copy = read_file(copy_path, kDocumentLimit);
  auto signature_copy = read_file(signature_copy_path, kSignatureLimit);
  if (copy && signature_copy && valid_utf8(*signature_copy) &&
      verify_signature(*copy, *signature_copy, name, keys, now, stored)) {
    return SignedDocument{std::move(*copy), true};
  }
  return std::unexpected(online.error());
}

}  // namespace kav::core
