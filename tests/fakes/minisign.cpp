#include "fakes/minisign.h"
#include "platform/native_path.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kav::test {
#ifdef _WIN32
namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string ed25519(EVP_PKEY* key, std::string_view message) {
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

}  // namespace

// minisign's formats: the public key is "Ed", an 8-byte key id and the key; a signature line is
// "ED" (Ed25519 over the BLAKE2b-512 digest) or "Ed" (over the document itself), the key id and
// the signature; the global signature covers the signature and the trusted comment.
SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) throw std::runtime_error("no key");
  EVP_PKEY_CTX_free(ctx);
  key_.reset(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  unsigned char id[8], pub[32];
  std::size_t size = sizeof pub;
  if (RAND_bytes(id, sizeof id) != 1 || EVP_PKEY_get_raw_public_key(key, pub, &size) != 1) throw std::runtime_error("no key");
  key_id_.assign(reinterpret_cast<const char*>(id), sizeof id);
  public_key_ = base64("Ed" + key_id_ + std::string(reinterpret_cast<const char*>(pub), size));
}

std::string SigningKey::sign(std::string_view document, std::string_view trusted_comment, bool legacy) const {
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  std::string message(document);
  if (!legacy) {
    unsigned char digest[64];
    unsigned int size = 0;
    EVP_Digest(document.data(), document.size(), digest, &size, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<const char*>(digest), size);
  }
  const std::string signature = ed25519(key, message);
  const std::string global = ed25519(key, signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" + base64((legacy ? "Ed" : "ED") + key_id_ + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}
#else
namespace {

std::string quote(const std::filesystem::path& p) { return "'" + kav::platform::path_text(p) + "'"; }

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

SigningKey::SigningKey() {
  auto pub = dir_.path() / "key.pub";
  auto sec = dir_.path() / "key.sec";
  run("minisign -G -W -p " + quote(pub) + " -s " + quote(sec));
  std::string text = read_text(pub);
  auto first = text.find('\n');
  auto second = text.find('\n', first + 1);
  public_key_ = text.substr(first + 1, second - first - 1);
}

std::string SigningKey::sign(std::string_view document, std::string_view trusted_comment, bool legacy) const {
  static std::atomic<int> counter{0};
  auto doc = dir_.path() / kav::platform::path_from_text("doc-" + std::to_string(++counter));
  auto sig = doc;
  sig += ".minisig";
  write_text(doc, document);
  // The comment is passed through a file-free argument; single quotes inside are escaped for the shell.
  std::string comment;
  for (char c : trusted_comment) comment += c == '\'' ? std::string("'\\''") : std::string(1, c);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir_.path() / "key.sec") + " -m " +
      quote(doc) + " -x " + quote(sig) + " -t '" + comment + "'");
  return read_text(sig);
}

#endif

std::string SigningKey::sign_document(std::string_view document, std::string_view name, unsigned long long seq,
                                      unsigned long long expires) const {
  return sign(document, "file=" + std::string(name) + " seq=" + std::to_string(seq) +
                            " expires=" + std::to_string(expires));
}

}  // namespace kav::test
