#pragma once
// Who the cape commands act for, and how a request proves it: the launcher's Microsoft account
// (a fresh join at Mojang's session server before each request) or a cape service session that
// another program left in the user's home folder (a bearer token).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capes/service.h"

namespace kav::capes {

struct NeedJoin {
  bool operator==(const NeedJoin&) const = default;
};
struct SessionToken {
  std::string token;
  bool operator==(const SessionToken&) const = default;
};

struct CapeProof {
  std::string key;   // 32 lower-case hex digits
  std::string name;  // the player name
  std::variant<NeedJoin, SessionToken> auth;
  std::int64_t expires = 0;  // milliseconds since 1970; 0 for a join identity
  bool operator==(const CapeProof&) const = default;
};

// The identity: the first stored account when its uuid is a valid key, else the best usable
// entry of the session file, else none.
std::optional<CapeProof> cape_identity();
// The identity, or the sign-in message.
std::expected<CapeProof, std::string> require_cape_identity();

// The proof step of a cape request. Answers the bearer token to send, or nothing when the proof
// went into `pairs` (name, serverId and nonce of a successful join), or the message that ends
// the request.
std::expected<std::optional<std::string>, std::string> prove_identity(const CapeProof& proof, QueryPairs& pairs);

// Exactly n bytes, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t n);
// 16 random bytes as 32 lower-case hex digits.
std::string auth_nonce();
// The first 20 bytes of SHA-256(proof label + nonce) as 40 lower-case hex digits.
std::string join_server_id(std::string_view nonce);

// The session file: ".kavelnor/cape-session.json" in USERPROFILE, else in HOME; none when
// neither is set.
std::optional<std::filesystem::path> cape_session_path();

// Tests only: the proof label to use instead of the build's, for the life of the object.
class ScopedProofLabel {
 public:
  explicit ScopedProofLabel(std::string label);
  ~ScopedProofLabel();
  ScopedProofLabel(const ScopedProofLabel&) = delete;
  ScopedProofLabel& operator=(const ScopedProofLabel&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kav::capes
