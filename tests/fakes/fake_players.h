#pragma once
// Mojang's account API, session server and texture host, and the vendor's cape lookup, as one
// fake HTTPS server on loopback, serving the players a test adds.
#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "fakes/fake_server.h"

namespace kav::test {

struct FakePlayer {
  std::string name;
  std::string id;  // as the account API sends it
  std::optional<std::string> skin;  // picture bytes
  bool slim = false;
  std::optional<std::string> cape;
  bool kavel = false;                      // listed under "_kv" by the vendor
  std::optional<std::string> vendor_hash;  // the vendor's cape hash for the player
  std::optional<std::string> vendor_cape;  // the picture under that hash
};

// Bytes that begin like a PNG file.
std::string fake_png(std::string_view tag);

class FakePlayers {
 public:
  FakePlayers();
  void add(const FakePlayer& player);
  FakeServer& server() { return server_; }
  // The lower-case uuid of a player, as the launcher stores it.
  static std::string lower(std::string text);

 private:
  FakeReply account(const FakeRequest& request) const;
  FakeReply session(const FakeRequest& request) const;
  FakeReply vendor(const FakeRequest& request) const;

  std::map<std::string, FakePlayer> by_name_;  // lower-case name
  std::map<std::string, std::string> pictures_;  // path → bytes
  FakeServer server_;
};

}  // namespace kav::test
