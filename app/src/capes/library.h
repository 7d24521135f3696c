#pragma once
// The local cape library: the player's cape pictures in the capes folder, their index
// studio.json with favourites and recently worn capes, and the eight commands of the cape page.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::capes {

struct Image {
  std::string id;
  std::string hash;          // what the cape service answered when this picture was last worn
  std::uint64_t created = 0; // milliseconds since 1970
  bool from_game = false;
  bool operator==(const Image&) const = default;
};

struct Studio {
  std::vector<Image> images;
  std::vector<std::string> favorites;  // newest first, at most 60
  std::vector<std::string> recent;     // newest first, at most 8
  std::vector<std::string> imported;   // SHA-256 of every game picture ever taken over
  bool operator==(const Studio&) const = default;
};

inline constexpr std::size_t max_images = 24;
inline constexpr std::size_t max_favorites = 60;
inline constexpr std::size_t max_recent = 8;

std::filesystem::path studio_path();

// The index; a missing, unreadable or invalid file reads as an empty library.
Studio read_studio();
// Writes the whole index through a temporary file. A file on disk that is not a valid index, or
// holds keys this program does not know, is first kept aside as "studio.json.damaged-<millis>"; one
// that cannot be read is never replaced.
std::expected<void, std::string> write_studio(const Studio& studio);
// Reads, changes and writes the index as one step against the other library users of this
// process. `change` answers whether it changed anything; only then is the index written.
std::expected<void, std::string> update_studio(const std::function<bool(Studio&)>& change);

// At the start: removes the pictures of new images that a save cut off before its index named them
// left behind, as the save's own note lists them. Nothing else is removed, and nothing at all
// while the index is there but not understood whole (damaged, unreadable, a link, keys of another
// program): it may name more than it shows. Skipped while another launcher holds the records lock.
void remove_orphan_pictures();
// Tests stand in for a save cut off between its pictures and its index with a hook that throws.
void set_before_index_write_for_tests(std::function<void()> hook);

// 1 to 16 bytes, each a-z or 0-9.
bool is_image_id(std::string_view id);
// The capes folder's "<id>.png", or "Unbekanntes Bild".
std::expected<std::filesystem::path, std::string> library_image_path(std::string_view id);
// The bytes of a library picture, or "Unbekanntes Bild" / "Bild nicht gefunden".
std::expected<std::string, std::string> read_library_picture(std::string_view id);
// Puts a worn cape's key first in the recent list; failures are ignored.
void push_recent(const std::string& key);

// Tests watch cape_read_image's turns: a read reports Queued when it takes its place in the line,
// Reading when its turn comes, Done when it leaves.
enum class PictureReadStep { Queued, Reading, Done };
void set_picture_read_observer_for_tests(std::function<void(PictureReadStep, std::string_view path)> observer);

// The commands; each answers its JSON reply or one translated message.
OrderedJson cape_library();
std::expected<OrderedJson, std::string> cape_read_image(std::string_view path);
std::expected<OrderedJson, std::string> cape_texture(std::string_view id);
std::expected<OrderedJson, std::string> cape_source(std::string_view id);
std::expected<OrderedJson, std::string> cape_save(const std::optional<std::string>& id, std::string_view texture,
                                                  std::string_view thumb, const std::optional<std::string>& source);
std::expected<OrderedJson, std::string> cape_set_thumb(std::string_view id, std::string_view thumb);
std::expected<OrderedJson, std::string> cape_delete(std::string_view id);
std::expected<OrderedJson, std::string> cape_favorite(std::string_view key);

}  // namespace kav::capes
