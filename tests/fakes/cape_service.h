#pragma once
// A fake of the vendor's cape service for browser tests: a small market, template pictures, and
// one player (reached with a session token) whose worn cape, reviews and market submissions
// change with the requests the launcher sends. Own pictures are held in review until approved.
#include <memory>
#include <string>

#include "fakes/fake_server.h"

namespace kav::test {

class FakeCapeService {
 public:
  // The player the service knows: account key, name and the bearer token of its session.
  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kName = "Mira_K";
  static constexpr const char* kToken = "ui-test-session-token-0123456789";

  // Adds the service's routes under `base` ("https://host") to `server`.
  FakeCapeService(FakeServer& server, const std::string& base);
  ~FakeCapeService();

  // The session file ".kavelnor/cape-session.json" that makes the launcher act as the player.
  static std::string session_file(const std::string& base, long long expires_ms);

  // Test controls: "expire" makes every proven request answer 401 from now on; "approve" accepts
  // every picture waiting for review.
  bool control(const std::string& command);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kav::test
