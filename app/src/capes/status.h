#pragma once
// The player's standing with the cape service: who they are for it, the worn cape with its
// picture, the reviews of their pictures and their market submissions.
#include "core/json.h"

namespace kav::capes {

// Never fails: what cannot be learned keeps its neutral value.
OrderedJson cape_status();

}  // namespace kav::capes
