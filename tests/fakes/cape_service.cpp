#include "fakes/cape_service.h"

#include <openssl/evp.h>

#include <cstdio>
#include <mutex>

#include "core/json.h"
#include "core/signed.h"
#include "testkit.h"

namespace kav::test {

namespace {

// Small 64 x 32 cape pictures in four colours.
constexpr const char* kBlue =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAgCAYAAACinX6EAAAAU0lEQVR42u3UoQ3AMAxFwQxRXNwNQjJTcVhHd9QNTALq3knm1gO/nf2JHde+4n123JE6AaoGOK6ZOgEEsAECCGADBBDABggggA0QoEoAAAAA+J8Fny7i8Tyh7dsAAAAASUVORK5CYII=";
constexpr const char* kGreen =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAgCAYAAACinX6EAAAAVElEQVR42u3UsQ2AMAxFwQxBzRDUniQ1Q2REtkrEBm5SYO4k99YrfjvvmDuufcX7bDwjdQJUDXD0K3UCCGADBBDABggggA0QQAAbIECVAAAAAPA/C+gWvD3TE/7QAAAAAElFTkSuQmCC";
constexpr const char* kOrange =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAgCAYAAACinX6EAAAAVUlEQVR42u3UoQ3AMAxFweDgDNEhgjtTSDboxCGpuoFJQd07ydx64Jd5tv3Gla94nl3XEToBsgYYvYZOAAFsgAAC2AABBLABAghgAwTIEgAAAAD+5wYGROojZHce7wAAAABJRU5ErkJggg==";
constexpr const char* kPurple =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAgCAYAAACinX6EAAAAVklEQVR42u3UsQ2AMAxFweySJpPQZCEmyWAZgjobBLGBGwrMneTeesUvvZ77jStf8Tw7jhU6AbIGaPMKnQAC2AABBLABAghgAwQQwAYIkCUAAAAA/M8NJ3ZavCLujSUAAAAASUVORK5CYII=";

std::string picture(const char* base64) { return *core::base64_decode_strict(base64); }

struct MarketCape {
  const char* id;
  const char* hash;
  const char* title;
  const char* owner;
  int wearers;
  int week;
  const char* since;
  const char* png;
};

const MarketCape kMarket[] = {
    {"a1b2c3d4e5", "a1a1a1a1a1a1", "Abendrot", "Lumi", 1520, 12, "2026-11-01", kOrange},
    {"b2c3d4e5f6", "b2b2b2b2b2b2", "Meerblau", "Tide", 300, 40, "2026-12-01", kBlue},
    {"c3d4e5f6a7", "c3c3c3c3c3c3", "Waldgeist", "", 75, 3, "2026-10-10", kGreen},
};

std::string short_hash(const std::string& bytes) { return hex_digest(EVP_sha256(), bytes).substr(0, 12); }

}  // namespace

struct FakeCapeService::State {
  std::mutex mutex;
  bool expired = false;
  std::string state = "none";
  std::string hash;
  std::string worn;
  Json reviews = Json::array();
  Json submissions = Json::array();
  int next_submission = 1;
};

FakeCapeService::FakeCapeService(FakeServer& server, const std::string& base) : state_(std::make_shared<State>()) {
  auto st = state_;
  // Proven requests carry the session token; an expired service refuses them all.
  auto proven = [st](const FakeRequest& q) {
    std::lock_guard lock(st->mutex);
    return !st->expired && q.header("authorization") == std::string("Bearer ") + kToken;
  };
  const FakeReply unauthorized = FakeReply::json(Json{{"error", "unauthorized"}}, 401);

  server.get(base + "/api/market", [](const FakeRequest&) {
    Json items = Json::array();
    for (const MarketCape& m : kMarket)
      items.push_back(Json{{"id", m.id}, {"hash", m.hash}, {"title", m.title}, {"owner", m.owner},
                           {"wearers", m.wearers}, {"week", m.week}, {"since", m.since}});
    return FakeReply::json(Json{{"items", items}});
  });
  // The newest matching route answers: the market pictures come after the worn-cape pictures.
  server.get(base + "/capes/*", [st](const FakeRequest& q) {
    std::lock_guard lock(st->mutex);
    if (!st->hash.empty() && q.path == "/capes/" + std::string(kKey) + "-" + st->hash + ".png")
      return FakeReply::bytes(st->worn);
    return FakeReply::status_only(404);
  });
  server.get(base + "/capes/market/*", [](const FakeRequest& q) {
    for (const MarketCape& m : kMarket)
      if (q.path == std::string("/capes/market/") + m.id + ".png") return FakeReply::bytes(picture(m.png));
    return FakeReply::status_only(404);
  });
  server.get(base + "/api/template", [](const FakeRequest&) { return FakeReply::bytes(picture(kPurple)); });
  server.get(base + "/api/session", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    return FakeReply::json(Json{{"expires", 4102444800000LL}});
  });
  server.get(base + "/api/capes", [st](const FakeRequest& q) {
    std::lock_guard lock(st->mutex);
    Json out = Json::object();
    if (q.param("ids") == std::string(kKey) && !st->hash.empty()) out[kKey] = st->hash;
    return FakeReply::json(out);
  });
  server.get(base + "/api/mine", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    std::lock_guard lock(st->mutex);
    return FakeReply::json(Json{{"state", st->state}, {"reason", ""}, {"reviews", st->reviews}});
  });
  server.get(base + "/api/market/mine", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    std::lock_guard lock(st->mutex);
    return FakeReply::json(Json{{"items", st->submissions}});
  });

  server.post(base + "/api/cape", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    std::lock_guard lock(st->mutex);
    std::string review = "none";
    if (q.param("art") == std::string("bild")) {
      // An own picture waits for review; worn at once, seen by others after approval.
      st->worn = q.body;
      st->hash = short_hash(q.body);
      st->state = "pending";
      review = "pending";
      bool known = false;
      for (const Json& r : st->reviews) known = known || r["hash"] == st->hash;
      if (!known) st->reviews.push_back(Json{{"hash", st->hash}, {"state", "pending"}, {"reason", ""}});
    } else if (auto id = q.param("market")) {
      for (const MarketCape& m : kMarket)
        if (*id == m.id) st->hash = m.hash, st->worn = q.body;
      st->state = "online";
    } else if (auto stil = q.param("stil")) {
      st->worn = picture(kPurple);
      st->hash = short_hash(q.query);
      st->state = "online";
    } else {
      return FakeReply::json(Json{{"error", "bad_style"}}, 400);
    }
    return FakeReply::json(Json{{"hash", st->hash}, {"review", review}, {"held", false}});
  });
  server.on("DELETE", base + "/api/cape", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    std::lock_guard lock(st->mutex);
    st->state = "none";
    st->hash.clear();
    st->worn.clear();
    return FakeReply::json(Json{{"ok", true}});
  });
  server.post(base + "/api/market/submit", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    auto title = q.param("title").value_or("");
    if (title.size() < 2 || title.size() > 32) return FakeReply::json(Json{{"error", "bad_title"}}, 400);
    std::lock_guard lock(st->mutex);
    char id[11];
    std::snprintf(id, sizeof id, "d%09d", st->next_submission++);
    st->submissions.push_back(Json{{"id", id}, {"title", title}, {"state", "pending"}, {"reason", ""}, {"hash", short_hash(q.body)}});
    return FakeReply::json(Json{{"id", id}});
  });
  server.post(base + "/api/market/withdraw", [=](const FakeRequest& q) {
    if (!proven(q)) return unauthorized;
    std::lock_guard lock(st->mutex);
    Json kept = Json::array();
    bool found = false;
    for (const Json& s : st->submissions) {
      if (s["id"] == q.param("id").value_or("")) found = true;
      else kept.push_back(s);
    }
    if (!found) return FakeReply::json(Json{{"error", "not_found"}}, 404);
    st->submissions = kept;
    return FakeReply::json(Json{{"ok", true}});
  });
}

FakeCapeService::~FakeCapeService() = default;

std::string FakeCapeService::session_file(const std::string& base, long long expires_ms) {
  return Json{{"server", base},
              {"last", kKey},
              {"accounts", Json{{kKey, Json{{"name", kName}, {"token", kToken}, {"expires", expires_ms}, {"updated", 1}}}}}}
      .dump(2);
}

bool FakeCapeService::control(const std::string& command) {
  std::lock_guard lock(state_->mutex);
  if (command == "expire") {
    state_->expired = true;
    return true;
  }
  if (command == "approve") {
    for (Json& r : state_->reviews)
      if (r["state"] == "pending") r["state"] = "approved";
    if (state_->state == "pending") state_->state = "online";
    return true;
  }
  return false;
}

}  // namespace kav::test
