#include "fakes/test_ca.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "build_config.h"

namespace kav::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

PkeyPtr make_key() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

}  // namespace

TestCa::TestCa() {
  key_ = make_key();
  cert_ = make_cert(key_.get(), "Kavelnor Test CA", nullptr);
  add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  sign(cert_.get(), key_.get());

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  pem_.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);
}

const TestCa& TestCa::shared() {
  static const TestCa ca;
  return ca;
}

ServerIdentity TestCa::issue(const std::vector<std::string>& hosts) const {
  ServerIdentity id;
  id.key = make_key();
  id.cert = make_cert(id.key.get(), hosts.empty() ? "localhost" : hosts.front(), cert_.get());
  std::string names = "IP:127.0.0.1";
  for (const auto& host : hosts) names += ",DNS:" + host;
  add_extension(id.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(id.cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(id.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(id.cert.get(), cert_.get(), NID_subject_alt_name, names);
  add_extension(id.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  sign(id.cert.get(), key_.get());
  id.hosts = hosts;
  return id;
}

const std::vector<std::string>& service_hosts() {
  static const std::vector<std::string> hosts = {
      kav::build::vendor_host,
      "api.modrinth.com",
      "cdn.modrinth.com",
      "meta.fabricmc.net",
      "piston-meta.mojang.com",
      "piston-data.mojang.com",
      "launchermeta.mojang.com",
      "launcher.mojang.com",
      "libraries.minecraft.net",
      "resources.download.minecraft.net",
      "login.microsoftonline.com",
      "login.live.com",
      "user.auth.xboxlive.com",
      "xsts.auth.xboxlive.com",
      "api.minecraftservices.com",
      "api.mojang.com",
      "sessionserver.mojang.com",
      "textures.minecraft.net",
  };
  return hosts;
}

}  // namespace kav::test
