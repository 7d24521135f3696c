#pragma once
// A certificate authority made when a test process starts, so fake servers can present
// certificates for the real service host names and the HTTP client can be told to trust them.
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kav::test {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A server certificate with its key.
struct ServerIdentity {
  X509Ptr cert;
  PkeyPtr key;
  std::vector<std::string> hosts;
};

class TestCa {
 public:
  // The one CA of this test process, made on first use.
  static const TestCa& shared();

  // The CA certificate as PEM, for the client's test hook.
  const std::string& pem() const { return pem_; }

  // A fresh server certificate for these host names (and 127.0.0.1), signed by this CA.
  ServerIdentity issue(const std::vector<std::string>& hosts) const;

 private:
  TestCa();
  X509Ptr cert_;
  PkeyPtr key_;
  std::string pem_;
};

// The public host names the launcher talks to, plus the vendor host of this build: the names a
// fake server answers for unless a test names others.
const std::vector<std::string>& service_hosts();

}  // namespace kav::test
