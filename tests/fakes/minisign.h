#pragma once
// A release-signing key made at test time with the real minisign program, for signing the
// documents that fake vendor servers hand out. A Windows test program cannot start Debian's
// minisign, so there the same signatures are made in the process with OpenSSL.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "testkit.h"

namespace kav::test {

class SigningKey {
 public:
  SigningKey();
  // The base64 public key text (what the build setting holds).
  const std::string& public_key() const { return public_key_; }
  // A minisign signature document over `document` with the given trusted comment.
  std::string sign(std::string_view document, std::string_view trusted_comment, bool legacy = false) const;
  // The usual trusted comment: "file=<name> seq=<seq> expires=<expires>".
  std::string sign_document(std::string_view document, std::string_view name, unsigned long long seq,
                            unsigned long long expires = 4102444800ULL) const;

 private:
  TempDir dir_;
  std::string public_key_;
#ifdef _WIN32
  std::shared_ptr<void> key_;  // EVP_PKEY
  std::string key_id_;
#endif
};

}  // namespace kav::test
