#pragma once
// Version names and the instance record that marks an instance as installed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::install {

// The record ".kavelnor-launcher.json" in an instance folder: what the client install put
// into the instance's mods folder.
struct Installed {
  std::string mc;
  std::string kavelnor;
  std::string kavelnor_file;
  std::string fabric_loader;
  std::string fabric_api;
  std::string fabric_api_file;
  std::uint32_t java = 0;  // Java major version the catalog names; 0 when it names none
};

inline constexpr std::string_view instance_record_name = ".kavelnor-launcher.json";

// 1 to 24 bytes of ASCII letters, digits, "-" and ".", first a letter or digit, no "..".
bool check_version_id(std::string_view mc);
// The same check for a command's argument; fails with the translated "Ungültige Version".
std::expected<void, std::string> check_version_arg(std::string_view mc);

// The valid record of an instance whose client mod and Fabric API jars are both present, or
// nothing. Never fails otherwise.
std::optional<Installed> read_installed(std::string_view mc);
// The record's JSON, keys in field order: compact for replies, pretty for the record file.
OrderedJson installed_to_json(const Installed& record);
std::string installed_compact_text(const Installed& record);
std::string installed_file_text(const Installed& record);

// The record file's text read strictly (no check of the jars it names).
std::expected<Installed, std::string> installed_from_text(std::string_view text);

// Every installed instance, sorted by `mc` in descending byte order (so 1.9 before 1.21.11).
std::vector<Installed> list_installed();

// Command list_instances: the array of compact records.
std::expected<OrderedJson, std::string> list_instances_command();

}  // namespace kav::install
