#pragma once
// What the UI test host serves and how it reaches the fake remote services.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kav::uitest {

// The UI files as the launcher serves them, with the launcher's Content-Security-Policy.
class UiFiles {
 public:
  // `src` overrides the repository's src/ folder.
  explicit UiFiles(std::optional<std::filesystem::path> src);
  std::optional<std::string> read(const std::string& path) const;
  std::string content_security_policy() const;

 private:
  std::filesystem::path root_;
};

// The script that publishes window.native in the page.
std::string bridge_script();

// Sends the product's HTTPS requests for HOST to 127.0.0.1:PORT and trusts the CA in `ca`;
// false when the HTTP client offers no such hook.
bool set_remote_hook(const std::vector<std::string>& maps, const std::optional<std::filesystem::path>& ca);

}  // namespace kav::uitest
