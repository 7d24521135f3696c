// The minisign signature check, reached past the key: the target signs with a key of its own,
// made at its start, and trusts it. First byte mod 3:
//   0  the rest is "<trusted comment>\0<document>": the target signs both, so the check reaches the
//      comment's reader; what it answers must be what the comment says.
//   1  the rest is eight bytes of seq, eight of expires, then the document: a well-formed comment
//      is signed and must be taken exactly when it is not expired and not older than the state.
//   2  the rest is "<signature document>\0<document>" as a server would send them.
#include <openssl/evp.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/signed.h"
#include "core/text.h"
#include "support.h"

namespace {

constexpr std::uint64_t now = 1700000000;
constexpr std::uint64_t stored_seq = 5;
const std::string key_id = "fuzzkey1";

struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string public_text;  // what the build setting would hold
};

const TestKey& test_key() {
  static const TestKey made = [] {
    TestKey k;
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) std::abort();
    k.key.reset(raw);
    unsigned char pub[32];
    std::size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(raw, pub, &len) != 1 || len != 32) std::abort();
    k.public_text = kav::core::base64_encode("Ed" + key_id + std::string(reinterpret_cast<char*>(pub), 32));
    return k;
  }();
  return made;
}

std::string ed25519_sign(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, test_key().key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    std::abort();
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<char*>(out), len);
}

// A minisign signature document (prehashed form) over `document` with `comment`.
std::string sign(std::string_view document, std::string_view comment) {
  const std::string signature = ed25519_sign(blake2b512(document));
  const std::string global = ed25519_sign(signature + std::string(comment));
  return "untrusted comment: fuzz test key\n" + kav::core::base64_encode("ED" + key_id + signature) +
         "\ntrusted comment: " + std::string(comment) + "\n" + kav::core::base64_encode(global) + "\n";
}

std::uint64_t be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The value of the one piece "<key>=<digits>" of the comment, split as the reader splits it.
std::optional<std::uint64_t> number_in(std::string_view comment, std::string_view key) {
  std::optional<std::uint64_t> found;
  int count = 0;
  for (std::string_view piece : kav::core::split_white_space(comment)) {
    if (!piece.starts_with(std::string(key) + "=")) continue;
    ++count;
    std::string_view rest = piece.substr(key.size() + 1);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec == std::errc() && end == rest.data() + rest.size() && !rest.empty()) found = value;
  }
  return count == 1 ? found : std::nullopt;
}

bool names_file(std::string_view comment, std::string_view file) {
  for (std::string_view piece : kav::core::split_white_space(comment))
    if (piece == "file=" + std::string(file)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav::core;
  if (size == 0) return verdict(false);
  const std::vector<std::string> keys = {test_key().public_text};
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto split = text.find('\0');
      std::string_view comment = text.substr(0, split);
      std::string_view document = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
      auto info = verify_signature(document, sign(document, comment), "versions.json", keys, now, stored_seq);
      if (!info) return verdict(false);
      // Taken only as signed: one line, naming this file, with the numbers it answers.
      FUZZ_CHECK(comment.find('\n') == std::string_view::npos);
      FUZZ_CHECK(names_file(comment, "versions.json"));
      FUZZ_CHECK(number_in(comment, "seq") == info->seq);
      FUZZ_CHECK(number_in(comment, "expires") == info->expires);
      FUZZ_CHECK(info->expires > now && info->seq >= stored_seq);
      // The same signature over any other document is refused.
      FUZZ_CHECK(!verify_signature(std::string(document) + "x", sign(document, comment), "versions.json", keys, now, stored_seq));
      return verdict(true);
    }
    case 1: {
      if (text.size() < 16) return verdict(false);
      const std::uint64_t seq = be64(data + 1), expires = be64(data + 9);
      std::string_view document = text.substr(16);
      const std::string comment =
          "file=versions.json seq=" + std::to_string(seq) + " expires=" + std::to_string(expires);
      auto info = verify_signature(document, sign(document, comment), "versions.json", keys, now, stored_seq);
      FUZZ_CHECK(info.has_value() == (expires > now && seq >= stored_seq));
      if (info) FUZZ_CHECK(info->seq == seq && info->expires == expires);
      // Another file's name in the comment is refused.
      FUZZ_CHECK(!verify_signature(document, sign(document, comment), "news.json", keys, now, stored_seq));
      return verdict(info.has_value());
    }
    default: {
      auto split = text.find('\0');
      std::string_view signature = text.substr(0, split);
      std::string_view document = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
      return verdict(verify_signature(document, signature, "versions.json", keys, now, stored_seq).has_value());
    }
  }
}
