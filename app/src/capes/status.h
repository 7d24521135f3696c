#pragma once
// The player's standing with the cape service: who they are for it, the worn cape with its
// picture, the reviews of their pictures and their market submissions.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::capes {

// Never fails: what cannot be learned keeps its neutral value.
OrderedJson cape_status();

// The worn cape's hash in the service's reply to /api/capes?ids=<key>: 12 lower-case hex digits
// under the key, or nothing.
std::optional<std::string> worn_hash(const Json& reply, std::string_view key);

}  // namespace kav::capes
