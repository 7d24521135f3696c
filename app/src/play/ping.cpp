#include "play/ping.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/strict_json.h"
#include "platform/dns.h"
#include "platform/handles.h"
#include "play/server_status.h"
#include "play/servers.h"

namespace kav::play {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
template <class T>
using Step = std::expected<T, std::string>;

constexpr std::uint32_t max_status_bytes = 2'000'000;
constexpr std::size_t max_pong_bytes = 64;
constexpr int max_varint_bytes = 5;

// Name lookups block inside the system's resolver, which may take longer than a ping may wait.
// Each runs on a thread of its own that nobody joins: one that hangs holds no thread of the shared
// pool and no answer past the deadline; it ends when the resolver gives up (within seconds, see
// the platform's resolver settings) and its result is dropped. One lookup per name is in flight at
// a time, and a ping of a name whose lookup still runs waits for that one, so pinging a hanging
// name again and again adds no threads. There is no count of lookups that a new name would have
// to wait for: a lookup that hangs never stands in the way of another name's.
template <class T>
class Lookups {
 public:
  std::shared_future<T> start(const std::string& name, std::function<T()> work) {
    std::lock_guard lock(mutex_);
    if (auto running = running_.find(name); running != running_.end()) return running->second;
    auto result = std::make_shared<std::promise<T>>();
    std::shared_future<T> answer = result->get_future().share();
    running_.emplace(name, answer);
    try {
      std::thread([this, name, result, work = std::move(work)] {
        T value{};
        try {
          value = work();
        } catch (...) {
        }
        {
          std::lock_guard lock(mutex_);
          running_.erase(name);
        }
        result->set_value(std::move(value));
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the lookup counts as one that found nothing.
      running_.erase(name);
      result->set_value(T{});
    }
    return answer;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_future<T>> running_;
};

// Never destroyed: lookup threads may still end while the process exits.
Lookups<std::optional<HostPort>>& srv_lookups() {
  static auto* lookups = new Lookups<std::optional<HostPort>>;
  return *lookups;
}
Lookups<std::vector<std::string>>& address_lookups() {
  static auto* lookups = new Lookups<std::vector<std::string>>;
  return *lookups;
}

// The lookup's answer when it is there by `until`, else nothing.
template <class T>
std::optional<T> answer_by(const std::shared_future<T>& answer, Clock::time_point until) {
  if (answer.wait_until(until) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

struct Session;

// The event loop that every ping in flight shares: one io_context run by one thread. It starts
// with the first ping and ends, its thread and descriptors with it, when the last one has left.
// Connections count against one budget; a ping that finds it spent waits in line, within its own
// deadline, for a connection to close. Everything but the constructor and the use count is
// touched on the loop's thread only.
struct SharedLoop {
  explicit SharedLoop(std::size_t budget) : socket_budget(budget) {}
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  std::thread runner;
  std::size_t socket_budget;
  std::size_t sockets_held = 0;
  std::deque<Session*> waiting;
};

std::mutex loop_mutex;
std::shared_ptr<SharedLoop> loop_now;
std::size_t loop_users = 0;

std::size_t socket_budget(const PingLimits& limits) {
  if (limits.sockets != 0) return limits.sockets;
  // Half of what the process may open leaves the other half to the rest of the program.
  constexpr std::size_t most = 512, least = 16;
  auto limit = platform::open_file_limit();
  return limit ? std::clamp(*limit / 2, least, most) : most;
}

// A ping's share of the shared loop for as long as it lives.
class LoopUse {
 public:
  explicit LoopUse(const PingLimits& limits) {
    std::lock_guard lock(loop_mutex);
    if (!loop_now) {
      auto loop = std::make_shared<SharedLoop>(socket_budget(limits));
      loop->runner = std::thread([raw = loop.get()] { raw->io.run(); });
      loop_now = std::move(loop);
    }
    ++loop_users;
    loop_ = loop_now;
  }
  ~LoopUse() {
    std::shared_ptr<SharedLoop> ending;
    {
      std::lock_guard lock(loop_mutex);
      if (--loop_users == 0) ending = std::move(loop_now);
    }
    if (!ending) return;
    // Every ping has finished its work on the loop; it runs out of work and its thread ends.
    ending->keep.reset();
    ending->runner.join();
  }
  LoopUse(const LoopUse&) = delete;
  LoopUse& operator=(const LoopUse&) = delete;
  SharedLoop& loop() const { return *loop_; }

 private:
  std::shared_ptr<SharedLoop> loop_;
};

// One ping's connection and timers on the shared loop.
struct Session {
  explicit Session(SharedLoop& on) : loop(on), socket(on.io), deadline(on.io), wake(on.io, Clock::time_point::max()) {}
  SharedLoop& loop;
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::steady_timer wake;  // cancelled when a waiting ping is given a connection, or gives up
  bool waiting = false;
  bool granted = false;
  bool timed_out = false;
};

// Waits for a connection of the budget; false when the deadline passed first.
asio::awaitable<bool> take_connection(Session& session) {
  SharedLoop& loop = session.loop;
  if (loop.sockets_held < loop.socket_budget) {
    ++loop.sockets_held;
    co_return true;
  }
  session.waiting = true;
  loop.waiting.push_back(&session);
  asio::error_code ignored;
  co_await session.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  session.waiting = false;
  co_return session.granted;
}

// A closed connection goes to the ping that has waited longest.
void give_back_connection(SharedLoop& loop) {
  if (loop.waiting.empty()) {
    --loop.sockets_held;
    return;
  }
  Session* next = loop.waiting.front();
  loop.waiting.pop_front();
  next->granted = true;
  next->wake.cancel();
}

// The deadline has passed: whatever the ping waits for ends now.
void give_up(Session& session) {
  session.timed_out = true;
  if (session.waiting) {
    std::erase(session.loop.waiting, &session);
    session.wake.cancel();
  }
  asio::error_code ignored;
  session.socket.close(ignored);
}

std::mutex limits_mutex;
PingLimits limits;

PingLimits current_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_address_literal(const std::string& host) {
  asio::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

std::uint32_t millis_since(Clock::time_point start) {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string broken(const asio::error_code& ec) {
  std::string message = core::tr("Verbindung abgebrochen ({error})");
  std::string error = ec.message();
  for (auto at = message.find("{error}"); at != std::string::npos; at = message.find("{error}", at + error.size()))
    message.replace(at, 7, error);
  return message;
}

asio::awaitable<Step<std::uint32_t>> read_varint(tcp::socket& socket) {
  std::uint32_t value = 0;
  for (int i = 0; i < max_varint_bytes; ++i) {
    unsigned char byte = 0;
    asio::error_code ec;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(broken(ec));
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) co_return value;
  }
  co_return std::unexpected(core::tr("Ungültige Antwort"));
}

std::string status_request(const HostPort& address) {
  std::string handshake;
  write_varint(handshake, static_cast<std::uint32_t>(-1));  // no particular protocol version
  write_varint(handshake, static_cast<std::uint32_t>(address.host.size()));
  handshake += address.host;
  handshake.push_back(static_cast<char>(address.port >> 8));
  handshake.push_back(static_cast<char>(address.port & 0xFF));
  write_varint(handshake, 1);  // next state: status
  return write_packet(0, handshake) + write_packet(0, "");
}

// The round trip of the ping packet, or nothing when it fails or runs out of time.
asio::awaitable<std::optional<std::uint32_t>> ping_round_trip(std::shared_ptr<Session> session,
                                                              std::chrono::milliseconds limit) {
  tcp::socket& socket = session->socket;
  asio::steady_timer timer(socket.get_executor(), limit);
  // The handler may run after this step has ended; it holds the session, not a reference.
  timer.async_wait([session](const asio::error_code& ec) {
    asio::error_code ignored;
    if (!ec) session->socket.cancel(ignored);
  });
  auto start = Clock::now();
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(write_packet(1, std::string_view("\0\0\0\0\0\0\0\x01", 8))),
                             asio::redirect_error(asio::use_awaitable, ec));
  std::optional<std::uint32_t> result;
  if (!ec) {
    if (auto length = co_await read_varint(socket)) {
      std::size_t want = static_cast<std::int32_t>(*length) <= 0 ? 0 : std::min<std::size_t>(*length, max_pong_bytes);
      unsigned char pong[max_pong_bytes];
      co_await asio::async_read(socket, asio::buffer(pong, want), asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) result = millis_since(start);
    }
  }
  timer.cancel();
  co_return result;
}

// Each address in turn; the deadline closing the socket stops the walk.
asio::awaitable<bool> connect_any(Session& session, const std::vector<tcp::endpoint>& endpoints) {
  for (const tcp::endpoint& endpoint : endpoints) {
    if (session.timed_out) co_return false;
    asio::error_code ec;
    session.socket.close(ec);
    co_await session.socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return true;
  }
  co_return false;
}

asio::awaitable<Step<OrderedJson>> exchange(std::shared_ptr<Session> session, const std::vector<tcp::endpoint>& endpoints,
                                            const HostPort& address, std::chrono::milliseconds ping_limit) {
  tcp::socket& socket = session->socket;
  if (!co_await connect_any(*session, endpoints)) co_return std::unexpected(core::tr("Server nicht erreichbar"));
  asio::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);  // a failure only costs a little latency

  std::string request = status_request(address);
  auto start = Clock::now();
  co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(broken(ec));

  auto packet_length = co_await read_varint(socket);
  if (!packet_length) co_return std::unexpected(packet_length.error());
  std::uint32_t latency = millis_since(start);
  auto id = co_await read_varint(socket);
  if (!id) co_return std::unexpected(id.error());
  if (*id != 0) co_return std::unexpected(core::tr("Unerwartete Antwort"));
  auto text_length = co_await read_varint(socket);
  if (!text_length) co_return std::unexpected(text_length.error());
  if (*text_length > max_status_bytes) co_return std::unexpected(core::tr("Antwort zu groß"));
  std::string text(*text_length, '\0');
  co_await asio::async_read(socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(broken(ec));
  // A reply nested past the reader's limit would cost a tree of millions of nodes: refused by a
  // look that builds nothing.
  if (!core::strict::within_depth_limit(text)) co_return std::unexpected(core::tr("Antwort unlesbar"));
  Json status = Json::parse(text, nullptr, false);
  if (status.is_discarded()) co_return std::unexpected(core::tr("Antwort unlesbar"));

  std::uint32_t ping_ms = (co_await ping_round_trip(session, ping_limit)).value_or(latency);
  co_return status_reply(status, ping_ms);
}

// A ping's whole time on the shared loop: its place in the budget, the exchange, and the deadline
// over both.
asio::awaitable<Step<OrderedJson>> run_session(std::shared_ptr<Session> session, std::vector<tcp::endpoint> endpoints,
                                               HostPort address, Clock::time_point deadline,
                                               std::chrono::milliseconds ping_limit) {
  session->deadline.expires_at(deadline);
  session->deadline.async_wait([session](const asio::error_code& ec) {
    if (!ec) give_up(*session);
  });
  Step<OrderedJson> result = std::unexpected(std::string());
  if (co_await take_connection(*session)) {
    if (!session->timed_out) {
      try {
        result = co_await exchange(session, endpoints, address, ping_limit);
      } catch (const std::exception&) {  // out of memory, or a socket the system would not give
        result = std::unexpected(core::tr("Server nicht erreichbar"));
      }
    }
    asio::error_code ignored;
    session->socket.close(ignored);
    give_back_connection(session->loop);
  }
  session->deadline.cancel();
  if (session->timed_out) co_return std::unexpected(core::tr("Server antwortet nicht"));
  co_return result;
}

}  // namespace

HostPort split_host_port(std::string_view address) {
  if (address.starts_with('[')) {
    if (auto close = address.find(']'); close != std::string_view::npos) {
      HostPort out{std::string(address.substr(1, close - 1))};
      std::string_view rest = address.substr(close + 1);
      if (rest.starts_with(':')) {
        if (auto port = parse_port(rest.substr(1))) {
          out.port = *port;
          out.explicit_port = true;
        }
      }
      return out;
    }
  }
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || address.substr(0, colon).find(':') != std::string_view::npos)
    return HostPort{std::string(address)};
  auto port = parse_port(address.substr(colon + 1));
  if (!port) return HostPort{std::string(address)};
  return HostPort{std::string(address.substr(0, colon)), *port, true};
}

std::optional<HostPort> srv_lookup(std::string_view host) {
  auto record = platform::query_srv("_minecraft._tcp." + std::string(host));
  if (!record) return std::nullopt;
  return HostPort{std::move(record->target), record->port, true};
}

void write_varint(std::string& out, std::uint32_t value) {
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    out.push_back(static_cast<char>(value ? byte | 0x80 : byte));
  } while (value);
}

std::string write_packet(std::uint32_t id, std::string_view body) {
  std::string rest;
  write_varint(rest, id);
  rest += body;
  std::string packet;
  write_varint(packet, static_cast<std::uint32_t>(rest.size()));
  return packet + rest;
}

std::expected<OrderedJson, std::string> server_ping(std::string_view address) {
  auto normalized = normalize_server_address(address);
  if (!normalized) return std::unexpected(normalized.error());
  const PingLimits limits_now = current_limits();
  const auto started = Clock::now();
  const auto deadline = started + limits_now.total;
  const auto no_answer = [] { return std::unexpected(core::tr("Server antwortet nicht")); };

  HostPort typed = split_host_port(*normalized);
  if (typed.host.empty()) return std::unexpected(core::tr("Keine Adresse"));

  HostPort target = typed;
  if (!typed.explicit_port && !is_address_literal(typed.host)) {
    // A record that has not come within half the deadline counts as none: the other half is
    // left for the host's own addresses and the exchange.
    auto record = answer_by(srv_lookups().start(typed.host, [host = typed.host] { return srv_lookup(host); }),
                            started + limits_now.total / 2);
    if (record && *record) target = **record;
  }

  std::vector<tcp::endpoint> endpoints;
  asio::error_code literal_error;
  const auto literal = asio::ip::make_address(target.host, literal_error);
  if (!literal_error) {
    endpoints.emplace_back(literal, target.port);
  } else {
    // Every address the resolver knows, also on a machine whose only network is the loopback.
    auto addresses = answer_by(
        address_lookups().start(target.host, [host = target.host] { return platform::resolve_host(host); }),
        deadline);
    if (!addresses) return no_answer();
    for (const std::string& text : *addresses) {
      asio::error_code ec;
      auto address = asio::ip::make_address(text, ec);
      if (!ec) endpoints.emplace_back(address, target.port);
    }
  }
  if (endpoints.empty()) return std::unexpected(core::tr("Server nicht erreichbar"));

  try {
    LoopUse use(limits_now);
    auto session = std::make_shared<Session>(use.loop());
    auto answer = std::make_shared<std::promise<Step<OrderedJson>>>();
    auto result = answer->get_future();
    asio::co_spawn(use.loop().io, run_session(session, std::move(endpoints), typed, deadline, limits_now.ping),
                   [answer](std::exception_ptr failure, Step<OrderedJson> reply) {
                     if (failure) answer->set_value(std::unexpected(core::tr("Server nicht erreichbar")));
                     else answer->set_value(std::move(reply));
                   });
    // The session's deadline timer ends it by the deadline at the latest.
    return result.get();
  } catch (const std::system_error&) {  // no event loop or no thread for it
    return std::unexpected(core::tr("Server nicht erreichbar"));
  }
}

ScopedPingLimits::ScopedPingLimits(PingLimits replacement) {
  std::lock_guard lock(limits_mutex);
  previous_ = std::exchange(limits, replacement);
}

ScopedPingLimits::~ScopedPingLimits() {
  std::lock_guard lock(limits_mutex);
  limits = previous_;
}

}  // namespace kav::play
