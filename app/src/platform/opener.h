#pragma once
// Handing folders, files and links to the user's default programs. Tests replace the opener to
// record what would open.
#include <expected>
#include <filesystem>
#include <string>

namespace kav::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Shows a folder in the file manager.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
  // Opens a text file (a report or a log) in the default text program.
  virtual std::expected<void, std::string> open_text_file(const std::filesystem::path& file) = 0;
  // Opens a web link in the default browser.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows a file selected in the file manager, or else its folder.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;
};

// The opener in use: the system's, unless a test has put another in place.
Opener& opener();

// Puts `replacement` in place for the life of the object (tests only).
class ScopedOpener {
 public:
  explicit ScopedOpener(Opener& replacement);
  ~ScopedOpener();
  ScopedOpener(const ScopedOpener&) = delete;
  ScopedOpener& operator=(const ScopedOpener&) = delete;

 private:
  Opener* previous_;
};

}  // namespace kav::platform
