#pragma once
// What the UI test host serves beside the launcher's own files, and how it reaches fake services.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kav::uitest {

// The script that publishes window.native in the page.
std::string bridge_script();

// Sends the product's HTTPS requests for HOST to 127.0.0.1:PORT ("HOST=127.0.0.1:PORT") and every
// other request to a closed loopback port, and trusts the CA in the PEM file `ca`; false for a
// malformed mapping or an unreadable CA file.
bool set_remote_hook(const std::vector<std::string>& maps, const std::optional<std::filesystem::path>& ca);

}  // namespace kav::uitest
