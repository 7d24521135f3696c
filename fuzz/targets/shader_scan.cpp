// A .zip dropped onto the window: its bytes are scanned for the entry names that tell a shader
// pack ("shaders/" and no "pack.mcmeta") from a resource pack, and it is copied into that folder.
// The first byte sets how much filler goes before the rest, so names fall across the scan's pieces.
#include <fstream>

#include "content/import.h"
#include "core/paths.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  const auto& home = fuzz_home();
  if (size == 0) return verdict(false);
  constexpr std::string_view mc = "1.21.4";
  const std::string filler(data[0] == 0 ? 0 : 64 * 1024 - data[0] % 24, 'x');
  const std::string bytes = filler + std::string(as_text(data + 1, size - 1));
  const auto source = home / "drop" / "Pack.zip";
  std::filesystem::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::error_code ec;
  std::filesystem::remove_all(core::instance_dir(mc), ec);

  auto copied = content::mods_import(mc, {source.string()});
  if (!copied) std::fprintf(stderr, "import failed: %s\n", copied.error().c_str());
  FUZZ_CHECK(copied && copied->size() == 1 && (*copied)[0] == "Pack.zip");
  const bool shader = bytes.find("shaders/") != std::string::npos && bytes.find("pack.mcmeta") == std::string::npos;
  const auto shaders = core::instance_dir(mc) / "shaderpacks" / "Pack.zip";
  const auto packs = core::instance_dir(mc) / "resourcepacks" / "Pack.zip";
  FUZZ_CHECK(std::filesystem::exists(shader ? shaders : packs) && !std::filesystem::exists(shader ? packs : shaders));
  FUZZ_CHECK(std::filesystem::file_size(shader ? shaders : packs) == bytes.size());
  return verdict(true);
}
