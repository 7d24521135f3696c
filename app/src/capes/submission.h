#pragma once
// Offering a library picture to the cape market, and withdrawing an offer.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kav::capes {

// Answers the service's reply written as compact JSON text.
std::expected<OrderedJson, std::string> cape_submit(std::string_view id, std::string_view title);
std::expected<OrderedJson, std::string> cape_withdraw(std::string_view id);

}  // namespace kav::capes
