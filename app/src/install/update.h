#pragma once
// Which installed instances have a newer client release in the catalog than their record names.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::install {

// A version text read as numbers: split at ".", "-" and "+"; a piece that is empty, not all
// digits or too large for 64 bits counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view text);

// True when `latest` is a newer version than `installed`: greater at the first position where
// the number lists differ, or equal up to the shorter list and longer itself.
bool is_newer_version(std::string_view latest, std::string_view installed);

// Command check_updates: [{mc, installed, latest}] for every installed instance whose catalog
// release is newer, in the order of the instance list. Fails only with the catalog's message.
std::expected<OrderedJson, std::string> check_updates();

}  // namespace kav::install
