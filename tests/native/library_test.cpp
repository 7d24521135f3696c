// The cape library commands, called through the real command table.
#include "capes/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/encoding.h"
#include "core/paths.h"
#include "fakes/cape_world.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "shell/dispatcher.h"
#include "testkit.h"

namespace kav::capes {
namespace {

namespace fs = std::filesystem;
using test::call_in_shared_state;
using test::cape_png;

const std::string kThumb = core::png_data_url("\x89PNG thumb");

class Library : public ::testing::Test {
 protected:
  static fs::path capes() { return core::capes_dir(); }

  std::string save(const Json& id, const std::string& texture, const Json& source = nullptr) {
    auto reply = call_in_shared_state("cape_save", Json{{"id", id}, {"texture", core::png_data_url(texture)},
                                                        {"thumb", kThumb}, {"source", source}});
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply ? reply->get<std::string>() : std::string();
  }
  std::string save_error(const std::string& texture_text, const std::string& thumb = kThumb) {
    auto reply = call_in_shared_state("cape_save", Json{{"id", nullptr}, {"texture", texture_text}, {"thumb", thumb}});
    EXPECT_FALSE(reply.has_value());
    return reply ? std::string("answered ") + to_text(*reply) : reply.error();
  }
  OrderedJson library() {
    auto reply = call_in_shared_state("cape_library");
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : OrderedJson();
  }
  static std::vector<std::string> ids(const OrderedJson& lib) {
    std::vector<std::string> out;
    for (const auto& image : lib["images"]) out.push_back(image["id"].get<std::string>());
    return out;
  }
  // A picture the game client saved in an instance.
  static fs::path game_picture(const std::string& mc, const std::string& name, const std::string& bytes) {
    const fs::path path = core::instance_dir(mc) / "config" / "kavelnor" / "umhaenge" / kav::platform::path_from_text(name);
    test::write_text(path, bytes);
    return path;
  }

  test::TempHome home_;
};

TEST_F(Library, TextureCheckAcceptsOnlyCapeShapedPngs) {
  struct Case {
    std::string what, bytes, error;
  };
  const std::string shape = "Umhang-Bilder müssen doppelt so breit wie hoch sein.";
  const std::string not_png = "Das Bild ist zu groß oder kein PNG.";
  std::string jpeg = cape_png(64, 32);
  jpeg.replace(0, 4, "\xFF\xD8\xFF\xE0");
  const std::vector<Case> cases = {
      {"2048x1024", cape_png(2048, 1024), ""},
      {"64x32", cape_png(64, 32), ""},
      {"3 MiB", cape_png(64, 32, 3 * 1024 * 1024), ""},
      {"3 MiB + 1", cape_png(64, 32, 3 * 1024 * 1024 + 1), not_png},
      {"2050x1025", cape_png(2050, 1025), shape},
      {"62x31", cape_png(62, 31), shape},
      {"100x60", cape_png(100, 60), shape},
      {"32 bytes", cape_png(64, 32).substr(0, 32), not_png},
      {"JPEG", jpeg, not_png},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error.empty()) {
      EXPECT_TRUE(is_image_id(save(nullptr, c.bytes)));
    } else {
      EXPECT_EQ(save_error(core::png_data_url(c.bytes)), c.error);
    }
  }
  EXPECT_EQ(save_error("not base64 at all!"), "Bild unlesbar");
  EXPECT_EQ(save_error(core::png_data_url(cape_png(64, 32)), core::png_data_url("GIF89a")), "Bild unlesbar");
}

TEST_F(Library, TextureWithAndWithoutDataUrlHeadIsStoredAlike) {
  const std::string bytes = cape_png(128, 64);
  auto plain = call_in_shared_state("cape_save", Json{{"id", nullptr},
                                                      {"texture", "  " + core::base64_encode(bytes) + "\n"},
                                                      {"thumb", kThumb},
                                                      {"source", nullptr}});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  auto texture = call_in_shared_state("cape_texture", Json{{"id", *plain}});
  ASSERT_TRUE(texture.has_value());
  EXPECT_EQ(texture->get<std::string>(), core::png_data_url(bytes));
  EXPECT_EQ(test::read_text(capes() / kav::platform::path_from_text(plain->get<std::string>() + ".thumb.png")), "\x89PNG thumb");
}

TEST_F(Library, SavingReplacesAKnownImageAndMakesNewIdsOtherwise) {
  const std::string first = save(nullptr, cape_png(64, 32), core::png_data_url("\x89PNG source"));
  ASSERT_TRUE(update_studio([&](Studio& s) {
    s.images[0].hash = "abcdefabcdef";
    return true;
  }));
  EXPECT_EQ(save(first, cape_png(128, 64)), first);  // replaced: same id, hash emptied, source kept
  Studio studio = read_studio();
  ASSERT_EQ(studio.images.size(), 1u);
  EXPECT_EQ(studio.images[0].hash, "");
  EXPECT_EQ(test::read_text(capes() / kav::platform::path_from_text(first + ".png")), cape_png(128, 64));
  EXPECT_TRUE(fs::exists(capes() / kav::platform::path_from_text(first + ".src.png")));

  const std::string other = save("zzzz", cape_png(64, 32));  // valid id that names no image
  EXPECT_NE(other, "zzzz");
  EXPECT_NE(other, first);
  EXPECT_EQ(read_studio().images.size(), 2u);
}

TEST_F(Library, TwoSavesInOneMillisecondGetTwoIds) {
  platform::ScopedClock clock([] { return std::uint64_t{1'700'000'000'000}; });
  const std::string a = save(nullptr, cape_png(64, 32));
  const std::string b = save(nullptr, cape_png(64, 32));
  EXPECT_EQ(a, "loyw3v28");  // 1700000000000 in base 36
  EXPECT_NE(a, b);
}

TEST_F(Library, AFullLibraryRefusesNewImagesButStillReplaces) {
  std::string last;
  for (int i = 0; i < 24; ++i) last = save(nullptr, cape_png(64, 32));
  EXPECT_EQ(save_error(core::png_data_url(cape_png(64, 32))),
            "Höchstens 24 eigene Bilder. Lösch eins, dann geht es weiter.");
  EXPECT_EQ(save(last, cape_png(256, 128)), last);
  EXPECT_EQ(library()["images"].size(), 24u);
}

TEST_F(Library, ThumbnailLimitsDifferBetweenSetThumbAndSave) {
  const std::string id = save(nullptr, cape_png(64, 32));
  const std::string two_mib = "\x89PNG" + std::string(2 * 1024 * 1024 - 4, 'x');
  EXPECT_TRUE(call_in_shared_state("cape_set_thumb", Json{{"id", id}, {"thumb", core::png_data_url(two_mib)}}).has_value());
  EXPECT_EQ(test::read_text(capes() / kav::platform::path_from_text(id + ".thumb.png")), two_mib);
  auto over = call_in_shared_state("cape_set_thumb", Json{{"id", id}, {"thumb", core::png_data_url(two_mib + "y")}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Bild unlesbar");
  const std::string eight_mib = "\x89PNG" + std::string(8 * 1024 * 1024 - 4, 'x');
  auto big = call_in_shared_state("cape_save", Json{{"id", id}, {"texture", core::png_data_url(cape_png(64, 32))},
                                                    {"thumb", core::png_data_url(eight_mib)}, {"source", nullptr}});
  EXPECT_TRUE(big.has_value());
  auto too_big = call_in_shared_state("cape_save", Json{{"id", id}, {"texture", core::png_data_url(cape_png(64, 32))},
                                                        {"thumb", core::png_data_url(eight_mib + "y")}, {"source", nullptr}});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "Bild unlesbar");
}

TEST_F(Library, IdsAreCheckedBeforeAnyFileIsTouched) {
  for (const std::string& command : std::vector<std::string>{"cape_texture", "cape_source", "cape_delete"}) {
    for (const std::string& id : std::vector<std::string>{"", "ABC", "a/b", "../x", "12345678901234567"}) {
      auto reply = call_in_shared_state(command, Json{{"id", id}});
      ASSERT_FALSE(reply.has_value()) << command << " " << id;
      EXPECT_EQ(reply.error(), "Unbekanntes Bild");
    }
  }
  auto missing = call_in_shared_state("cape_texture", Json{{"id", "nothere"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Bild nicht gefunden");
  auto no_source = call_in_shared_state("cape_source", Json{{"id", "nothere"}});
  ASSERT_TRUE(no_source.has_value());
  EXPECT_TRUE(no_source->is_null());
}

TEST_F(Library, FavouritesToggleAndKeepSixty) {
  for (const std::string& key : std::vector<std::string>{"img:a", "mkt:0123456789", "tpl:{}"}) ASSERT_TRUE(call_in_shared_state("cape_favorite", Json{{"key", key}}));
  EXPECT_EQ(to_text(*call_in_shared_state("cape_favorite", Json{{"key", "img:a"}})), R"(["tpl:{}","mkt:0123456789"])");
  EXPECT_EQ(to_text(*call_in_shared_state("cape_favorite", Json{{"key", "img:a"}})), R"(["img:a","tpl:{}","mkt:0123456789"])");
  for (int i = 0; i < 57; ++i) ASSERT_TRUE(call_in_shared_state("cape_favorite", Json{{"key", "img:f" + std::to_string(i)}}));
  auto full = call_in_shared_state("cape_favorite", Json{{"key", "img:last"}});
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->size(), 60u);
  EXPECT_EQ((*full)[0], "img:last");
  EXPECT_EQ((*full)[59], "tpl:{}");  // the oldest, "mkt:0123456789", dropped
  for (const std::string& key : std::vector<std::string>{"img", "xyz:abc", "IMG:a", "img:" + std::string(597, 'a')}) {
    auto reply = call_in_shared_state("cape_favorite", Json{{"key", key}});
    ASSERT_FALSE(reply.has_value()) << key;
    EXPECT_EQ(reply.error(), "Unbekannter Umhang");
  }
}

TEST_F(Library, RecentListMovesAKeyFirstAndKeepsEight) {
  for (const std::string& key : std::vector<std::string>{"img:a", "img:b", "img:c"}) push_recent(key);
  push_recent("img:a");
  EXPECT_EQ(read_studio().recent, (std::vector<std::string>{"img:a", "img:c", "img:b"}));
  for (int i = 0; i < 6; ++i) push_recent("mkt:" + std::to_string(i));
  const auto recent = read_studio().recent;
  ASSERT_EQ(recent.size(), 8u);
  EXPECT_EQ(recent.front(), "mkt:5");
  EXPECT_EQ(recent.back(), "img:c");
}

TEST_F(Library, DeleteMovesPicturesToTheBinAndForgetsTheKeys) {
  const std::string id = save(nullptr, cape_png(64, 32), core::png_data_url("\x89PNG source"));
  fs::remove(capes() / kav::platform::path_from_text(id + ".thumb.png"));
  push_recent("img:" + id);
  ASSERT_TRUE(call_in_shared_state("cape_favorite", Json{{"key", "img:" + id}}));
  ASSERT_TRUE(call_in_shared_state("cape_delete", Json{{"id", id}}));
  EXPECT_EQ(test::read_text(capes() / "papierkorb" / kav::platform::path_from_text(id + ".png")), cape_png(64, 32));
  EXPECT_TRUE(fs::exists(capes() / "papierkorb" / kav::platform::path_from_text(id + ".src.png")));
  EXPECT_FALSE(fs::exists(capes() / kav::platform::path_from_text(id + ".png")));
  const Studio studio = read_studio();
  EXPECT_TRUE(studio.images.empty());
  EXPECT_TRUE(studio.favorites.empty());
  EXPECT_TRUE(studio.recent.empty());
}

TEST_F(Library, GamePicturesAreTakenOverOnceWithTheirFileTime) {
  const std::string bytes = cape_png(64, 32);
  const fs::path taken = game_picture("1.21.11", "abc1.png", bytes);
  game_picture("1.21.11", "Abc2.png", cape_png(128, 64));   // capital letter
  game_picture("1.21.11", "abc3.PNG", cape_png(256, 128));  // upper-case ending
  game_picture("1.21.11", "abc4.png", cape_png(100, 60));   // no cape shape
  fs::last_write_time(taken, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{1704153600000}}));

  OrderedJson lib = library();
  ASSERT_EQ(lib["images"].size(), 1u);
  const OrderedJson& image = lib["images"][0];
  EXPECT_EQ(image["from_game"], true);
  EXPECT_EQ(image["created"], 1704153600000ull);
  EXPECT_EQ(image["thumb"], nullptr);
  EXPECT_EQ(image["source"], false);
  EXPECT_EQ(lib["max"], 24);
  const std::string id = image["id"];
  EXPECT_EQ(test::read_text(capes() / kav::platform::path_from_text(id + ".png")), bytes);

  EXPECT_EQ(library()["images"].size(), 1u);  // not again
  ASSERT_TRUE(call_in_shared_state("cape_delete", Json{{"id", id}}));
  EXPECT_EQ(library()["images"].size(), 0u);  // nor after it was deleted
}

TEST_F(Library, AFullLibraryTakesOverNoGamePicture) {
  for (int i = 0; i < 24; ++i) save(nullptr, cape_png(64, 32));
  game_picture("1.21.11", "late.png", cape_png(64, 32, 99));
  EXPECT_EQ(library()["images"].size(), 24u);
  EXPECT_TRUE(read_studio().imported.empty());
}

TEST_F(Library, ListsNewestFirstAndDropsOnlyImagesWhosePictureIsGone) {
  Studio studio;
  studio.images = {{"old", "", 100, false}, {"gone", "", 300, false}, {"locked", "", 200, false},
                   {"Bad", "", 400, false}, {"new", "", 500, false}};
  for (const std::string& id : std::vector<std::string>{"old", "locked", "new"}) test::write_text(capes() / kav::platform::path_from_text(id + ".png"), "x");
  test::write_text(capes() / "new.thumb.png", "\x89PNGt");
  test::write_text(capes() / "new.src.png", "s");
  ASSERT_TRUE(write_studio(studio));
  platform::set_read_failure_for_tests(capes() / "locked.png", std::make_error_code(std::errc::io_error));

  OrderedJson lib = library();
  platform::set_read_failure_for_tests(capes() / "locked.png", {});
  EXPECT_EQ(ids(lib), (std::vector<std::string>{"new", "locked", "old"}));
  EXPECT_EQ(lib["images"][0]["thumb"], core::png_data_url("\x89PNGt"));
  EXPECT_EQ(lib["images"][0]["source"], true);
  ASSERT_EQ(read_studio().images.size(), 3u);  // "gone" and "Bad" dropped for good, "locked" kept
}

TEST_F(Library, ADamagedIndexIsKeptAsideNotOverwritten) {
  const std::string damaged = R"({"images": [{"id": "a", "created": -1}]})";
  test::write_text(capes() / "studio.json", damaged);
  EXPECT_TRUE(library()["images"].empty());
  EXPECT_EQ(test::read_text(capes() / "studio.json"), damaged);  // reading alone changes nothing

  ASSERT_TRUE(call_in_shared_state("cape_favorite", Json{{"key", "img:a"}}));
  EXPECT_EQ(read_studio().favorites, std::vector<std::string>{"img:a"});
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(capes())) {
    if (kav::platform::path_text(entry.path().filename()).starts_with("studio.json.damaged-")) {
      ++kept;
      EXPECT_EQ(test::read_text(entry.path()), damaged);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(Library, AnIndexThatCannotBeReadIsNeverReplacedAndSavingSaysSo) {
  const std::string good = R"({"images": [], "favorites": ["img:keep"]})";
  test::write_text(capes() / "studio.json", good);
  platform::set_read_failure_for_tests(capes() / "studio.json", std::make_error_code(std::errc::io_error));
  auto saved = call_in_shared_state("cape_save", Json{{"id", nullptr}, {"texture", core::png_data_url(cape_png(64, 32))},
                                                      {"thumb", kThumb}, {"source", nullptr}});
  // A favorite that could not be filed says so too.
  EXPECT_FALSE(call_in_shared_state("cape_favorite", Json{{"key", "img:b"}}));
  platform::set_read_failure_for_tests(capes() / "studio.json", {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  EXPECT_EQ(test::read_text(capes() / "studio.json"), good);
}

// A new picture whose index entry cannot be written would sit in the folder with no command to
// reach it: the failed save takes its picture, thumbnail and source along.
TEST_F(Library, ASaveWhoseIndexCannotBeWrittenLeavesNoNewPictureBehind) {
  const std::string kept = save(nullptr, cape_png(64, 32));
  platform::set_read_failure_for_tests(capes() / "studio.json", std::make_error_code(std::errc::io_error));
  auto saved = call_in_shared_state("cape_save", Json{{"id", nullptr}, {"texture", core::png_data_url(cape_png(64, 32))},
                                                      {"thumb", kThumb}, {"source", kThumb}});
  platform::set_read_failure_for_tests(capes() / "studio.json", {});
  ASSERT_FALSE(saved.has_value());
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(capes())) files.insert(kav::platform::path_text(entry.path().filename()));
  EXPECT_EQ(files, (std::set<std::string>{kept + ".png", kept + ".thumb.png", "studio.json"}));
}

struct ReadImageCase {
  std::string path, answer, error;
};

void expect_read_image_answers(const std::vector<ReadImageCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = call_in_shared_state("cape_read_image", Json{{"path", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(reply->get<std::string>(), c.answer);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

TEST_F(Library, ReadImageAnswersLocalPicturesOnly) {
  const fs::path dir = home_.root() / "pictures";
  test::write_text(dir / "a.JPG", "jpeg bytes");
  test::write_text(dir / "b.txt", "text");
  fs::create_directories(dir / "folder.png");
  expect_read_image_answers({
      {kav::platform::path_text(dir / "a.JPG"), "data:image/jpeg;base64," + core::base64_encode("jpeg bytes"), ""},
      {"pictures/a.JPG", "", "Das Bild muss auf diesem PC liegen."},
      {kav::platform::path_text(dir / "b.txt"), "", "Nur Bilder gehen hier: PNG, JPG, WebP, GIF oder BMP."},
      {kav::platform::path_text(dir / "noext"), "", "Nur Bilder gehen hier: PNG, JPG, WebP, GIF oder BMP."},
      {kav::platform::path_text(dir / "missing.webp"), "", "Datei nicht lesbar"},
      {kav::platform::path_text(dir / "folder.png"), "", "Das Bild ist größer als 40 MB."},
  });
}

TEST_F(Library, ReadImageReadsNoLink) {
  KAV_SKIP_UNDER_WINE("symbolic links (CreateSymbolicLinkW)");
  const fs::path dir = home_.root() / "pictures";
  test::write_text(dir / "a.JPG", "jpeg bytes");
  fs::create_symlink(dir / "a.JPG", dir / "link.jpg");
  expect_read_image_answers({{kav::platform::path_text(dir / "link.jpg"), "", "Das Bild ist größer als 40 MB."}});
}

#ifndef _WIN32  // names that are no UTF-8 are Linux's; Windows' lone surrogates have a test of their own
// A picture dropped on the cape page whose name is no UTF-8 is read by the key the drop carries;
// its text, which lost a byte to U+FFFD, names no file.
TEST_F(Library, ADroppedPictureWhoseNameIsNoUtf8IsReadByItsKey) {
  const std::string name = "Sonne\xFE.png";
  const fs::path picture = home_.root() / "pictures" / fs::path(fs::path::string_type(name.begin(), name.end()));
  test::write_text(picture, "png bytes");
  const std::string bytes = kav::platform::path_text(picture);
  const std::string key = "?" + test::to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string shown = bytes;
  shown.replace(shown.find('\xFE'), 1, "\xEF\xBF\xBD");
  const std::string relative = "Sonne\xFE.png";
  expect_read_image_answers({
      {key, "data:image/png;base64," + core::base64_encode("png bytes"), ""},
      {shown, "", "Datei nicht lesbar"},
      {"?" + test::to_hex(reinterpret_cast<const unsigned char*>(relative.data()), relative.size()), "",
       "Das Bild muss auf diesem PC liegen."},
  });
}
#endif

// Reading and encoding a large picture takes a while: it runs beside the dispatcher's thread, which
// answers other calls meanwhile.
TEST_F(Library, ALargePictureIsReadOffTheDispatchersThread) {
  const fs::path picture = home_.root() / "pictures" / "big.png";
  test::write_text(picture, "\x89PNG");
  test::make_sparse(picture, 39u * 1024 * 1024);
  std::promise<std::pair<std::thread::id, shell::Result>> answered;
  const bool handled = shell::dispatch_command(
      shell::command_table(), shell::Context{}, "cape_read_image", Json{{"path", platform::path_text(picture)}},
      [&](shell::Result result) { answered.set_value({std::this_thread::get_id(), std::move(result)}); });
  ASSERT_TRUE(handled);
  auto [thread, result] = answered.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->get<std::string>().size(), std::string("data:image/png;base64,").size() + 39u * 1024 * 1024 / 3 * 4);
}

// Each read holds a whole picture and its data URL: two run at once, the others wait their turn in
// the order they came, off the dispatcher's thread, which answers other commands meanwhile.
TEST_F(Library, PictureReadsTakeTurnsTwoAtATimeInTheOrderTheyCame) {
  constexpr int reads = 8;
  constexpr std::uint64_t size = 3u * 1024 * 1024;
  std::vector<std::string> paths;
  for (int i = 0; i < reads; ++i) {
    const fs::path picture = home_.root() / "pictures" / kav::platform::path_from_text("big" + std::to_string(i) + ".png");
    test::write_text(picture, "\x89PNG");
    test::make_sparse(picture, size);
    paths.push_back(kav::platform::path_text(picture));
  }
  // Shared with the reads' threads, which may outlive a failed test.
  struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> queued, reading;
    std::set<std::string> let_go;
    int inside = 0, most_inside = 0;
    bool all_go = false;
  };
  auto watch = std::make_shared<Watch>();
  set_picture_read_observer_for_tests([watch](PictureReadStep step, std::string_view path) {
    std::unique_lock lock(watch->mutex);
    if (step == PictureReadStep::Queued) watch->queued.emplace_back(path);
    if (step == PictureReadStep::Reading) {
      watch->reading.emplace_back(path);
      watch->most_inside = std::max(watch->most_inside, ++watch->inside);
    }
    if (step == PictureReadStep::Done) --watch->inside;
    watch->changed.notify_all();
    // A read that has its turn holds it until the test lets it go.
    if (step == PictureReadStep::Reading)
      watch->changed.wait(lock, [&] { return watch->all_go || watch->let_go.contains(std::string(path)); });
  });
  // Whatever becomes of the test, the reads go free and later tests read unwatched.
  struct Unwatch {
    std::shared_ptr<Watch> watch;
    ~Unwatch() {
      {
        std::lock_guard lock(watch->mutex);
        watch->all_go = true;
        watch->changed.notify_all();
      }
      set_picture_read_observer_for_tests(nullptr);
    }
  } unwatch{watch};
  const auto until = [&](const std::function<bool()>& done) {
    std::unique_lock lock(watch->mutex);
    return watch->changed.wait_for(lock, test::scaled(std::chrono::seconds(10)), done);
  };
  const auto reading_now = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->reading;
  };

  std::vector<std::future<shell::Result>> answers;
  for (int i = 0; i < reads; ++i) {
    auto answered = std::make_shared<std::promise<shell::Result>>();
    answers.push_back(answered->get_future());
    ASSERT_TRUE(shell::dispatch_command(shell::command_table(), shell::Context{}, "cape_read_image",
                                        Json{{"path", paths[i]}},
                                        [answered](shell::Result result) { answered->set_value(std::move(result)); }));
    // One call at a time takes its place, so the line's order is the order of the calls.
    ASSERT_TRUE(until([&] { return watch->queued.size() == static_cast<std::size_t>(i + 1); }))
        << "read " << i << " never took its place";
  }
  ASSERT_TRUE(until([&] { return watch->reading.size() >= 2; }));
  // The reads that wait hold no thread of the dispatcher: a quick command answers now.
  EXPECT_TRUE(call_in_shared_state("cape_library").has_value());

  // Letting the reads go one by one frees one turn at a time: the next in line takes it, and only it.
  for (int i = 0; i < reads; ++i) {
    SCOPED_TRACE("after read " + std::to_string(i) + " went");
    const std::size_t expected = std::min<std::size_t>(reads, i + 2);
    EXPECT_EQ(reading_now(), std::vector<std::string>(paths.begin(), paths.begin() + expected));
    {
      std::lock_guard lock(watch->mutex);
      watch->let_go.insert(paths[i]);
      watch->changed.notify_all();
    }
    ASSERT_EQ(answers[i].wait_for(test::scaled(std::chrono::seconds(60))), std::future_status::ready);
    shell::Result result = answers[i].get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->get<std::string>().size(), std::string("data:image/png;base64,").size() + size / 3 * 4);
    if (i + 2 < reads) {
      ASSERT_TRUE(until([&] { return watch->reading.size() == static_cast<std::size_t>(i + 3); }));
    }
  }
  std::lock_guard lock(watch->mutex);
  EXPECT_EQ(watch->reading, paths) << "the reads' turns came in the order of the calls";
  EXPECT_EQ(watch->most_inside, 2) << "reads running at once";
}

}  // namespace
}  // namespace kav::capes
