#pragma once
// The remote services the installation talks to, and how their addresses are built.
#include <string>
#include <string_view>

namespace kav::install {

inline constexpr std::string_view fabric_meta_host = "meta.fabricmc.net";
inline constexpr std::string_view modrinth_api_host = "api.modrinth.com";
inline constexpr std::string_view modrinth_cdn_host = "cdn.modrinth.com";

// Modrinth's project id of the Fabric API.
inline constexpr std::string_view fabric_api_project = "P7dR8mSH";

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// "https://<vendor host>/download/<file>", the file name percent-encoded except that a "+"
// stays literal (the vendor's server names its builds with it).
std::string vendor_download_url(std::string_view file);

}  // namespace kav::install
