#pragma once
// Documents that steer the launcher from the vendor's server (release catalog, news) are taken only
// with a valid minisign signature, and never older than the newest one already accepted.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kav::core {

struct SignatureInfo {
  std::uint64_t seq = 0;
  std::uint64_t expires = 0;
};

struct SignedDocument {
  std::string bytes;
  bool from_cache = false;
};

// Checks `signature` (a minisign signature document) over `document`; pure computation.
std::expected<SignatureInfo, std::string> verify_signature(std::string_view document, std::string_view signature,
                                                           std::string_view name,
                                                           const std::vector<std::string>& public_keys,
                                                           std::uint64_t now, std::uint64_t stored_seq);

// Fetches `url` and `url + ".minisig"`, verifies them, remembers the accepted sequence number and
// keeps a copy; falls back to the verified copy when the online one fails. Calls are served one at a
// time, in the order they asked.
std::expected<SignedDocument, std::string> fetch_signed(const std::string& url, const std::string& name);

// The path of signiert.json in the cache folder.
std::filesystem::path signed_state_path();

// The newest sequence number accepted per document name, as kept in signiert.json. An unreadable
// or malformed file counts as empty.
using SignedState = std::map<std::string, std::uint64_t>;
SignedState read_signed_state();
std::string signed_state_text(const SignedState& state);

// The vendor's release-signing keys of this build (empty entries are skipped).
std::vector<std::string> builtin_public_keys();

// Test hook: tests sign with keys they make at run time and trust those instead.
void set_public_keys_for_tests(std::vector<std::string> keys);

// Strict standard base64 (padding required, no white space, canonical trailing bits).
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);

}  // namespace kav::core
