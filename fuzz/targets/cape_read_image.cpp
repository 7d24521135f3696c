// The picture the player picks for the cape editor (cape_read_image): "<kind><name>\0<bytes>" puts
// an entry named <name> in a folder of its own, by kind (first byte mod 7): a plain file holding
// <bytes>, a folder, a link to such a file, a named pipe, nothing, a link to nothing, or a sparse
// file past the 40 MiB bound. The reader answers a data URL of exactly the file's bytes for a plain
// file with a picture's extension, and otherwise the message for what it found, without ever waiting on a
// pipe or reading past the bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capes/library.h"
#include "core/encoding.h"
#include "core/signed.h"
#include "core/text.h"
#include "support.h"

namespace {

using namespace kav;
namespace fs = std::filesystem;

constexpr std::uint64_t bound = 40 * 1024 * 1024;

enum Kind { Plain, Folder, Link, Pipe, Missing, Dangling, Oversized };

std::string media_type(const fs::path& name) {
  const std::string ext = core::to_lower(name.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "";
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 32 || b == 127) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return verdict(false);
  const fs::path folder = fuzz_home() / "pictures";
  const auto kind = static_cast<Kind>(data[0] % 7);
  const std::string_view rest = as_text(data + 1, size - 1);
  const auto split = rest.find('\0');
  const std::string name(rest.substr(0, split));
  const std::string_view bytes = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  // One entry of the folder: a name with no separator that is neither "." nor "..".
  if (name.empty() || name == "." || name == ".." || name.size() > 200 || name.find('/') != std::string::npos)
    return verdict(false);

  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path entry = folder / name;
  const fs::path target = folder / "target.bin";
  switch (kind) {
    case Plain: put_file(entry, bytes); break;
    case Folder: fs::create_directory(entry); break;
    case Link: put_file(target, bytes); fs::create_symlink(target, entry); break;
    case Pipe: FUZZ_CHECK(mkfifo(entry.c_str(), 0600) == 0); break;
    case Missing: break;
    case Dangling: fs::create_symlink(folder / "gone", entry); break;
    case Oversized:
      put_file(entry, bytes);
      fs::resize_file(entry, bound + 1);  // sparse: no memory, no disk
      break;
  }

  const auto answer = capes::cape_read_image(entry.string());
  std::string expected_error;
  const std::string type = media_type(fs::path(name));
  if (has_control(name)) expected_error = "Das Bild muss auf diesem PC liegen.";
  else if (type.empty()) expected_error = "Nur Bilder gehen hier: PNG, JPG, WebP, GIF oder BMP.";
  else if (kind == Missing) expected_error = "Datei nicht lesbar";
  else if (kind != Plain) expected_error = "Das Bild ist größer als 40 MB.";  // links too, even to nothing

  if (!expected_error.empty()) {
    FUZZ_CHECK(!answer && answer.error() == expected_error);
    return verdict(false);
  }
  FUZZ_CHECK(answer && answer->is_string());
  const std::string url = answer->get<std::string>();
  const std::string head = "data:" + type + ";base64,";
  FUZZ_CHECK(url.starts_with(head));
  const auto back = core::base64_decode_strict(std::string_view(url).substr(head.size()));
  FUZZ_CHECK(back && *back == bytes);
  return verdict(true);
}
