// The platform layer stands below everything else: a file in it includes only other files of the
// layer, so that each platform's layer builds and can be replaced on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/native_path.h"

namespace kav {
namespace {

TEST(PlatformLayer, IncludesNothingAboveIt) {
  const std::filesystem::path layer = kav::platform::path_from_text(KAV_SOURCE_DIR) / "app" / "src" / "platform";
  ASSERT_TRUE(std::filesystem::is_directory(layer)) << layer;
  std::vector<std::string> above;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(layer)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string include = "#include \"";
      if (!line.starts_with(include)) continue;
      if (!line.substr(include.size()).starts_with("platform/"))
        above.push_back(kav::platform::path_text(entry.path().filename()) + ":" + std::to_string(number) + " " + line);
    }
  }
  EXPECT_GT(files, 20u);
  EXPECT_EQ(above, std::vector<std::string>{});
}

}  // namespace
}  // namespace kav
