// What the launcher reads from a running or past game: the player name in the start of a game log
// (first byte 0 mod 3), the instance a process command line names (1), and latest.log as the
// watcher follows it (2).
#include <fstream>
#include <vector>

#include "accounts/whoami.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/instance.h"
#include "play/watcher.h"
#include "shell/events.h"
#include "support.h"

namespace {

using namespace kav;

class Lines final : public shell::EventSink {
 public:
  void emit(const std::string& event, const OrderedJson& payload) override {
    FUZZ_CHECK(event == "game-log");
    lines.push_back(payload.at("line").get<std::string>());
  }
  std::vector<std::string> lines;
};

void append(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines the watcher sends for `log` written in pieces at `cuts`, reading after each piece.
std::vector<std::string> follow(std::string_view log, const std::vector<std::size_t>& cuts) {
  const auto path = fuzz_home() / "latest.log";
  std::filesystem::remove(path);
  append(path, "");
  Lines sink;
  play::WatchedGame game;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    append(path, log.substr(at, cut - at));
    at = cut;
    play::tail_latest_log(sink, game, path);
    FUZZ_CHECK(game.offset == at && game.head == log.substr(0, std::min<std::size_t>(at, 96)));
  }
  FUZZ_CHECK(game.lines.size() <= 200);
  return sink.lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return verdict(false);
  auto text = as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto name = accounts::logged_player_name(text);
      if (!name) return verdict(false);
      FUZZ_CHECK(core::is_player_name(*name));
      FUZZ_CHECK(core::utf8_lossy(text).find(*name) != std::string::npos);
      return verdict(true);
    }
    case 1: {
      const std::string instances = "/home/alex/.kavelnor/instances";
      auto mc = play::version_in_command_line(text, instances);
      if (!mc) return verdict(false);
      FUZZ_CHECK(install::check_version_id(*mc));
      FUZZ_CHECK(text.find(instances + "/" + *mc) != std::string_view::npos ||
                 text.find(instances + "\\" + *mc) != std::string_view::npos);
      return verdict(true);
    }
    default: {
      // Read at once or in two pieces, the log gives the same lines: valid text, none empty, none
      // ending in white space.
      const auto whole = follow(text, {text.size()});
      for (const auto& line : whole) {
        FUZZ_CHECK(!line.empty() && is_valid_utf8(line));
        FUZZ_CHECK(core::trim_white_space_end(line).size() == line.size());
      }
      if (!text.empty()) FUZZ_CHECK(follow(text, {(data[0] / 3) * 37u % text.size(), text.size()}) == whole);
      return verdict(!whole.empty());
    }
  }
}
