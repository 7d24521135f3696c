#include "capes/library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "capes/service.h"
#include "core/encoding.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/signed.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/local_path.h"
#include "platform/native_path.h"

namespace kav::capes {

// The ids of new images whose pictures a save is writing, kept in the capes folder from before the
// first picture until the index names them.
struct SavingNote {
  std::vector<std::string> images;
};

}  // namespace kav::capes

namespace kav::core::strict {

template <>
struct Record<capes::Image> {
  static const Table<capes::Image>& table() {
    static const Table<capes::Image> t{"Image",
                                       {
                                           required("id", &capes::Image::id),
                                           optional("hash", &capes::Image::hash),
                                           optional("created", &capes::Image::created),
                                           optional("from_game", &capes::Image::from_game),
                                       }};
    return t;
  }
};

template <>
struct Record<capes::Studio> {
  static const Table<capes::Studio>& table() {
    static const Table<capes::Studio> t{"Studio",
                                        {
                                            optional("images", &capes::Studio::images),
                                            optional("favorites", &capes::Studio::favorites),
                                            optional("recent", &capes::Studio::recent),
                                            optional("imported", &capes::Studio::imported),
                                        }};
    return t;
  }
};

template <>
struct Record<capes::SavingNote> {
  static const Table<capes::SavingNote>& table() {
    static const Table<capes::SavingNote> t{"SavingNote", {required("images", &capes::SavingNote::images)}};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::capes {
namespace {

namespace fs = std::filesystem;

// The studio writes no picture above these sizes, so a larger file in the capes folder (or a game
// picture above the texture size) is damaged and is not read at all.
constexpr std::size_t texture_limit = 3 * 1024 * 1024;
constexpr std::size_t saved_picture_limit = 8 * 1024 * 1024;
constexpr std::size_t thumb_limit = 2 * 1024 * 1024;
constexpr std::uintmax_t read_image_limit = 40 * 1024 * 1024;

// The editor's picture reads run beside the window: each holds the whole file and its data URL, so
// only this many run at once and the others wait their turn in the order they came.
constexpr std::size_t picture_reads_at_once = 2;

std::function<void(PictureReadStep, std::string_view)>& picture_read_observer() {
  static std::function<void(PictureReadStep, std::string_view)> observer;
  return observer;
}

void observe_picture_read(PictureReadStep step, std::string_view path) {
  if (picture_read_observer()) picture_read_observer()(step, path);
}

// A fair gate: callers pass in the order of their tickets, at most `width` inside at once.
class TurnGate {
 public:
  explicit TurnGate(std::size_t width) : width_(width) {}

  std::uint64_t take_ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
  }
  void enter(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return ticket == next_admitted_ && inside_ < width_; });
    ++next_admitted_;
    ++inside_;
    // The next ticket may fit beside this one.
    turn_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --inside_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  const std::size_t width_;
  std::size_t inside_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_admitted_ = 0;
};

TurnGate& picture_reads() {
  static TurnGate gate(picture_reads_at_once);
  return gate;
}

// One read's time inside the gate, which it leaves also when the read throws.
class PictureReadTurn {
 public:
  explicit PictureReadTurn(std::string_view path) : path_(path) {
    const std::uint64_t ticket = picture_reads().take_ticket();
    observe_picture_read(PictureReadStep::Queued, path_);
    picture_reads().enter(ticket);
    observe_picture_read(PictureReadStep::Reading, path_);
  }
  ~PictureReadTurn() {
    observe_picture_read(PictureReadStep::Done, path_);
    picture_reads().leave();
  }
  PictureReadTurn(const PictureReadTurn&) = delete;
  PictureReadTurn& operator=(const PictureReadTurn&) = delete;

 private:
  std::string_view path_;
};

std::string unknown_image() { return core::tr("Unbekanntes Bild"); }
std::string unreadable_picture() { return core::tr("Bild unlesbar"); }

fs::path capes_file(std::string_view name) { return core::capes_dir() / platform::path_from_text(name); }

OrderedJson studio_json(const Studio& studio) {
  OrderedJson images = OrderedJson::array();
  for (const auto& image : studio.images) {
    images.push_back(OrderedJson{
        {"id", image.id}, {"hash", image.hash}, {"created", image.created}, {"from_game", image.from_game}});
  }
  return OrderedJson{{"images", std::move(images)},
                     {"favorites", studio.favorites},
                     {"recent", studio.recent},
                     {"imported", studio.imported}};
}

std::optional<std::string> png_data_url_of_file(const fs::path& path) {
  auto bytes = core::read_file(path, saved_picture_limit);
  if (!bytes || !starts_like_png(*bytes)) return std::nullopt;
  return core::png_data_url(*bytes);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string base36(std::uint64_t n) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

constexpr std::string_view picture_endings[] = {".png", ".thumb.png", ".src.png"};

// An id none of whose three pictures exists: what a save writes under it is then its own alone,
// which the clean-up of a save cut off relies on.
std::string new_image_id() {
  for (std::uint64_t millis = platform::unix_millis();; ++millis) {
    std::string id = base36(millis);
    if (std::none_of(std::begin(picture_endings), std::end(picture_endings),
                     [&](std::string_view ending) { return file_exists(capes_file(id + std::string(ending))); }))
      return id;
  }
}

// A picture text from the page: an optional data URL head, then standard Base64.
std::expected<std::string, std::string> decode_picture(std::string_view text) {
  if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
  auto bytes = core::base64_decode_strict(core::trim_white_space(text));
  if (!bytes) return std::unexpected(unreadable_picture());
  return std::move(*bytes);
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A cape texture: a PNG twice as wide as high, 64 to 2048 pixels wide.
std::expected<void, std::string> check_texture_bytes(std::string_view bytes) {
  if (bytes.size() < 33 || bytes.size() > texture_limit || bytes.substr(0, 8) != "\x89PNG\r\n\x1A\n" ||
      bytes.substr(12, 4) != "IHDR")
    return std::unexpected(core::tr("Das Bild ist zu groß oder kein PNG."));
  const std::uint32_t width = big_endian_u32(bytes, 16);
  const std::uint32_t height = big_endian_u32(bytes, 20);
  if (width < 64 || width > 2048 || width != 2ull * height)
    return std::unexpected(core::tr("Umhang-Bilder müssen doppelt so breit wie hoch sein."));
  return {};
}

std::expected<std::string, std::string> check_cape_png(std::string_view texture) {
  auto bytes = decode_picture(texture);
  if (!bytes) return bytes;
  if (auto checked = check_texture_bytes(*bytes); !checked) return std::unexpected(std::move(checked.error()));
  return bytes;
}

std::expected<std::string, std::string> check_png_data_url(std::string_view text, std::size_t limit) {
  auto bytes = decode_picture(text);
  if (!bytes) return bytes;
  if (bytes->size() > limit || !starts_like_png(*bytes)) return std::unexpected(unreadable_picture());
  return bytes;
}

std::expected<void, std::string> write_capes_file(std::string_view name, std::string_view bytes) {
  return core::write_file_atomic(capes_file(name), bytes);
}

std::uint64_t millis_of(fs::file_time_type time) {
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? platform::unix_millis() : static_cast<std::uint64_t>(millis);
}

fs::path saving_note_path() { return capes_file("studio.saving.json"); }

std::function<void()>& before_index_write_hook() {
  static std::function<void()> hook;
  return hook;
}

// Written before the first picture of a new image: should the save be cut off before its index
// names the image, the next start knows these pictures as that save's own.
std::expected<void, std::string> note_new_images(const std::vector<std::string>& ids) {
  OrderedJson note{{"images", ids}};
  return core::write_file_atomic(saving_note_path(), to_text(note, 2));
}

void clear_saving_note() {
  std::error_code ignored;
  fs::remove(saving_note_path(), ignored);
}

// Only an index that this program would have written itself is taken as the whole truth of what
// the library holds: a strict read with no key it does not know, in the index or in an image.
bool understood_whole(std::string_view text) {
  if (!core::strict::read_text<Studio>(text)) return false;
  auto node = core::strict::parse(text);
  if (!node) return false;
  const auto known = [](const core::strict::Node& object, std::initializer_list<std::string_view> keys) {
    return std::all_of(object.members.begin(), object.members.end(), [&](const core::strict::Node::Member& member) {
      return std::find(keys.begin(), keys.end(), member.key) != keys.end();
    });
  };
  if (!known(*node, {"images", "favorites", "recent", "imported"})) return false;
  const core::strict::Node* images = node->find("images");
  return !images || std::all_of(images->items.begin(), images->items.end(), [&](const core::strict::Node& image) {
    return known(image, {"id", "hash", "created", "from_game"});
  });
}

enum class IndexEvidence { Absent, Understood, Doubtful };

// What the index says for certain: nothing there at all, an index understood whole, or anything
// else (damaged, unreadable, a link, keys of another program), which may name more than it shows.
IndexEvidence read_index_evidence(Studio& studio) {
  std::error_code error;
  const auto status = fs::symlink_status(studio_path(), error);
  if (status.type() == fs::file_type::not_found) return IndexEvidence::Absent;
  if (error || !fs::is_regular_file(status)) return IndexEvidence::Doubtful;
  auto text = core::read_file(studio_path(), core::record_limit);
  if (!text || !understood_whole(*text)) return IndexEvidence::Doubtful;
  studio = std::move(*core::strict::read_text<Studio>(*text));
  return IndexEvidence::Understood;
}

// Takes over the pictures that the game client saved in the instances; answers whether it
// recorded any digest.
bool take_over_game_pictures(Studio& studio) {
  bool recorded = false;
  std::vector<std::string> noted;
  std::error_code error;
  fs::directory_iterator instances(core::instances_dir(), error);
  if (error) return false;
  for (const fs::directory_iterator end; instances != end; instances.increment(error)) {
    std::error_code folder_error;
    fs::directory_iterator files(instances->path() / "config" / "kavelnor" / "umhaenge", folder_error);
    for (const fs::directory_iterator files_end; !folder_error && files != files_end; files.increment(folder_error)) {
      const std::string name = platform::path_text(files->path().filename());
      if (!name.ends_with(".png") || !is_image_id(name.substr(0, name.size() - 4))) continue;
      if (studio.images.size() >= max_images) continue;
      auto bytes = core::read_file(files->path(), texture_limit);
      if (!bytes || !check_texture_bytes(*bytes)) continue;
      std::string digest = sha256_hex(*bytes);
      if (std::find(studio.imported.begin(), studio.imported.end(), digest) != studio.imported.end()) continue;
      studio.imported.push_back(std::move(digest));
      recorded = true;
      const std::string id = new_image_id();
      (void)core::create_folders(core::capes_dir());
      noted.push_back(id);
      if (!note_new_images(noted) || !write_capes_file(id + ".png", *bytes)) continue;
      std::error_code time_error;
      const auto written = files->last_write_time(time_error);
      const std::uint64_t created = time_error ? platform::unix_millis() : millis_of(written);
      studio.images.push_back(Image{id, "", created, true});
    }
    if (error) break;
  }
  return recorded;
}

// Drops the images whose picture is surely gone; one that merely cannot be read now stays.
bool drop_missing_images(Studio& studio) {
  const auto before = studio.images.size();
  std::erase_if(studio.images, [](const Image& image) {
    if (!is_image_id(image.id)) return true;
    auto bytes = core::open_file(capes_file(image.id + ".png"));
    return !bytes && bytes.error().missing();
  });
  return studio.images.size() != before;
}

std::expected<void, std::string> write_studio_locked(const Studio& studio) {
  (void)core::create_folders(core::capes_dir());
  const fs::path path = studio_path();
  // An index with keys of its own is kept aside too: the write would drop what they hold.
  const auto is_index = [](std::string_view text) { return understood_whole(text); };
  if (auto kept = core::keep_damaged_aside(path, core::record_limit, is_index); !kept) return std::unexpected(core::os_error_text(kept.error()));
  return core::write_file_atomic(path, to_text(studio_json(studio), 2));
}

Studio read_studio_locked() {
  auto text = core::read_file(studio_path(), core::record_limit);
  if (!text) return {};
  auto studio = core::strict::read_text<Studio>(*text);
  return studio ? std::move(*studio) : Studio{};
}

}  // namespace

fs::path studio_path() { return capes_file("studio.json"); }

Studio read_studio() { return read_studio_locked(); }

std::expected<void, std::string> write_studio(const Studio& studio) {
  // One read-change-write of studio.json at a time, in this process and in another launcher on the
  // same home: the page's commands and the wear commands' updates would lose each other's changes.
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  return write_studio_locked(studio);
}

std::expected<void, std::string> update_studio(const std::function<bool(Studio&)>& change) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  Studio studio = read_studio_locked();
  if (!change(studio)) return {};
  return write_studio_locked(studio);
}

void remove_orphan_pictures() {
  // The start never waits: while another launcher holds the lock, its save may be the one in
  // progress, and the note is left for a later start.
  auto records = core::RecordsLock::take(std::chrono::milliseconds(0));
  if (!records) return;
  auto text = core::read_file(saving_note_path(), core::small_record_limit);
  if (!text) return;
  // A note that cannot be understood names nothing for certain: it goes, and every picture stays.
  auto note = core::strict::read_text<SavingNote>(*text);
  Studio studio;
  const IndexEvidence evidence = read_index_evidence(studio);
  // With an index that may name more than it shows, what the cut-off save wrote stays as well.
  if (note && evidence != IndexEvidence::Doubtful) {
    for (const std::string& id : note->images) {
      const bool named = std::any_of(studio.images.begin(), studio.images.end(),
                                     [&](const Image& image) { return image.id == id; });
      if (!is_image_id(id) || named) continue;
      for (std::string_view ending : picture_endings) {
        const fs::path picture = capes_file(id + std::string(ending));
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(picture, error))) fs::remove(picture, error);
      }
    }
  }
  clear_saving_note();
}

void set_before_index_write_for_tests(std::function<void()> hook) { before_index_write_hook() = std::move(hook); }

void set_picture_read_observer_for_tests(std::function<void(PictureReadStep, std::string_view)> observer) {
  picture_read_observer() = std::move(observer);
}

bool is_image_id(std::string_view id) {
  return !id.empty() && id.size() <= 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::expected<fs::path, std::string> library_image_path(std::string_view id) {
  if (!is_image_id(id)) return std::unexpected(unknown_image());
  return capes_file(std::string(id) + ".png");
}

std::expected<std::string, std::string> read_library_picture(std::string_view id) {
  auto path = library_image_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = core::read_file(*path, texture_limit);
  if (!bytes) return std::unexpected(core::tr("Bild nicht gefunden"));
  return std::move(*bytes);
}

void push_recent(const std::string& key) {
  (void)update_studio([&](Studio& studio) {
    std::erase(studio.recent, key);
    studio.recent.insert(studio.recent.begin(), key);
    if (studio.recent.size() > max_recent) studio.recent.resize(max_recent);
    return true;
  });
}

OrderedJson cape_library() {
  Studio studio;
  {
    // Tried without waiting: while another launcher holds the lock, the index is shown as it
    // stands and a later call takes over the game's pictures.
    auto records = core::RecordsLock::take(std::chrono::milliseconds(0));
    studio = read_studio_locked();
    if (records) {
      const bool imported = take_over_game_pictures(studio);
      const bool dropped = drop_missing_images(studio);
      if ((imported || dropped) && write_studio_locked(studio) && imported) clear_saving_note();
    }
  }

  std::vector<const Image*> order;
  for (const auto& image : studio.images) order.push_back(&image);
  std::stable_sort(order.begin(), order.end(), [](const Image* a, const Image* b) { return a->created > b->created; });
  OrderedJson images = OrderedJson::array();
  for (const Image* image : order) {
    const auto thumb = png_data_url_of_file(capes_file(image->id + ".thumb.png"));
    images.push_back(OrderedJson{{"id", image->id},
                                 {"hash", image->hash},
                                 {"created", image->created},
                                 {"from_game", image->from_game},
                                 {"thumb", thumb ? OrderedJson(*thumb) : OrderedJson(nullptr)},
                                 {"source", file_exists(capes_file(image->id + ".src.png"))}});
  }
  return OrderedJson{{"images", std::move(images)},
                     {"favorites", studio.favorites},
                     {"recent", studio.recent},
                     {"max", max_images}};
}

std::expected<OrderedJson, std::string> cape_read_image(std::string_view text) {
  // A dropped file's key names it exactly, also when its text lost a byte to U+FFFD.
  const auto exact = platform::path_of_key(text);
  if (!platform::is_local_absolute_path(exact ? core::shown_file_name(*exact) : text))
    return std::unexpected(core::tr("Das Bild muss auf diesem PC liegen."));
  const fs::path path = exact ? *exact : platform::path_from_text(text);
  const std::string extension = core::to_lower(platform::path_text(path.extension()));
  std::string type;
  if (extension == ".png") type = "image/png";
  else if (extension == ".jpg" || extension == ".jpeg") type = "image/jpeg";
  else if (extension == ".gif") type = "image/gif";
  else if (extension == ".webp") type = "image/webp";
  else if (extension == ".bmp") type = "image/bmp";
  else return std::unexpected(core::tr("Nur Bilder gehen hier: PNG, JPG, WebP, GIF oder BMP."));

  PictureReadTurn turn(text);
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return std::unexpected(core::tr("Datei nicht lesbar"));
  const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
  if (!fs::is_regular_file(status) || error || size > read_image_limit)
    return std::unexpected(core::tr("Das Bild ist größer als 40 MB."));
  std::string url;
  {
    auto bytes = core::read_file(path, read_image_limit);
    if (!bytes) return std::unexpected(core::tr("Datei nicht lesbar"));
    url = "data:" + type + ";base64,";
    url += core::base64_encode(*bytes);
  }
  return OrderedJson(std::move(url));
}

std::expected<OrderedJson, std::string> cape_texture(std::string_view id) {
  auto bytes = read_library_picture(id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return OrderedJson(core::png_data_url(*bytes));
}

std::expected<OrderedJson, std::string> cape_source(std::string_view id) {
  auto path = library_image_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  auto source = png_data_url_of_file(capes_file(std::string(id) + ".src.png"));
  return source ? OrderedJson(*source) : OrderedJson(nullptr);
}

std::expected<OrderedJson, std::string> cape_save(const std::optional<std::string>& id, std::string_view texture,
                                                  std::string_view thumb, const std::optional<std::string>& source) {
  auto texture_bytes = check_cape_png(texture);
  if (!texture_bytes) return std::unexpected(std::move(texture_bytes.error()));
  auto thumb_bytes = check_png_data_url(thumb, saved_picture_limit);
  if (!thumb_bytes) return std::unexpected(std::move(thumb_bytes.error()));
  std::optional<std::string> source_bytes;
  if (source) {
    auto checked = check_png_data_url(*source, saved_picture_limit);
    if (!checked) return std::unexpected(std::move(checked.error()));
    source_bytes = std::move(*checked);
  }

  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  Studio studio = read_studio_locked();
  const auto named = [&](const std::string& wanted) {
    return std::find_if(studio.images.begin(), studio.images.end(), [&](const Image& i) { return i.id == wanted; });
  };
  std::string target;
  bool fresh = false;
  if (id && is_image_id(*id) && named(*id) != studio.images.end()) {
    target = *id;
  } else {
    fresh = true;
    if (studio.images.size() >= max_images)
      return std::unexpected(core::fill_placeholder(
          core::tr("Höchstens {n} eigene Bilder. Lösch eins, dann geht es weiter."), "{n}", std::to_string(max_images)));
    target = new_image_id();
    studio.images.push_back(Image{target, "", platform::unix_millis(), false});
  }

  if (auto failed = core::create_folders(core::capes_dir())) return std::unexpected(core::os_error_text(failed));
  // A new picture that the index will not name is only clutter no command can reach: whatever
  // this call wrote for it goes again when a later step fails.
  const auto fail = [&](std::string message) -> std::expected<OrderedJson, std::string> {
    if (fresh) {
      bool removed = true;
      for (std::string_view ending : picture_endings) {
        std::error_code error;
        fs::remove(capes_file(target + std::string(ending)), error);
        removed = removed && !error;
      }
      // What could not be removed now is left to the next start, which the note tells.
      if (removed) clear_saving_note();
    }
    return std::unexpected(std::move(message));
  };
  if (fresh) {
    if (auto noted = note_new_images({target}); !noted) return std::unexpected(std::move(noted.error()));
  }
  if (auto written = write_capes_file(target + ".png", *texture_bytes); !written) return fail(written.error());
  if (auto written = write_capes_file(target + ".thumb.png", *thumb_bytes); !written) return fail(written.error());
  if (source_bytes) {
    if (auto written = write_capes_file(target + ".src.png", *source_bytes); !written) return fail(written.error());
  }
  named(target)->hash.clear();
  if (before_index_write_hook()) before_index_write_hook()();
  if (auto saved = write_studio_locked(studio); !saved) return fail(std::move(saved.error()));
  if (fresh) clear_saving_note();
  return OrderedJson(target);
}

std::expected<OrderedJson, std::string> cape_set_thumb(std::string_view id, std::string_view thumb) {
  auto path = library_image_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = check_png_data_url(thumb, thumb_limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_capes_file(std::string(id) + ".thumb.png", *bytes); !written)
    return std::unexpected(written.error());
  return OrderedJson(nullptr);
}

std::expected<OrderedJson, std::string> cape_delete(std::string_view id) {
  auto path = library_image_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  // Taken before the pictures go, so that a busy lock leaves pictures and index as they were.
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const fs::path bin = core::capes_dir() / "papierkorb";
  (void)core::create_folders(bin);
  for (std::string_view ending : {".png", ".thumb.png", ".src.png"}) {
    const std::string name = std::string(id) + std::string(ending);
    if (!file_exists(capes_file(name))) continue;
    std::error_code ignored;
    fs::rename(capes_file(name), bin / platform::path_from_text(name), ignored);
  }
  const std::string key = "img:" + std::string(id);
  (void)update_studio([&](Studio& studio) {
    std::erase_if(studio.images, [&](const Image& image) { return image.id == id; });
    std::erase(studio.favorites, key);
    std::erase(studio.recent, key);
    return true;
  });
  return OrderedJson(nullptr);
}

std::expected<OrderedJson, std::string> cape_favorite(std::string_view key) {
  if (key.size() < 4 || key.size() > 600 ||
      !(key.starts_with("img:") || key.starts_with("mkt:") || key.starts_with("tpl:")))
    return std::unexpected(core::tr("Unbekannter Umhang"));
  std::vector<std::string> favorites;
  auto updated = update_studio([&](Studio& studio) {
    auto it = std::find(studio.favorites.begin(), studio.favorites.end(), key);
    if (it != studio.favorites.end()) {
      studio.favorites.erase(it);
    } else {
      studio.favorites.insert(studio.favorites.begin(), std::string(key));
      if (studio.favorites.size() > max_favorites) studio.favorites.resize(max_favorites);
    }
    favorites = studio.favorites;
    return true;
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return OrderedJson(favorites);
}

}  // namespace kav::capes
