#pragma once
// The player's standing with the cape service: who they are for it, the worn cape with its
// picture, the reviews of their pictures and their market submissions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::capes {

// Never fails: what cannot be learned keeps its neutral value.
OrderedJson cape_status();

// What the status command answers, field by field, with the neutral values it starts from.
struct CapeStatus {
  bool signed_in = false;
  bool expired = false;
  std::string name;
  std::string uuid;
  std::int64_t expires = 0;
  std::string state = "none";
  std::string reason;
  std::optional<std::string> hash;
  std::optional<std::string> image;
  Json reviews = Json::array();
  Json submissions = Json::array();
};

OrderedJson status_json(const CapeStatus& status);

// The reply to /api/session: its "expires" when that is an integer a signed 64-bit number holds.
void read_session_reply(const Json& reply, CapeStatus& status);
// The reply to /api/mine: the review state and its reason (texts or their neutral values) and the
// reviews as the service sent them (null when it sent none).
void read_mine_reply(const Json& reply, CapeStatus& status);
// The reply to /api/market/mine: the submissions as the service sent them (null when none).
void read_market_mine_reply(const Json& reply, CapeStatus& status);

// The worn cape's hash in the service's reply to /api/capes?ids=<key>: 12 lower-case hex digits
// under the key, or nothing.
std::optional<std::string> worn_hash(const Json& reply, std::string_view key);

}  // namespace kav::capes
