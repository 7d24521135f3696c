#include "play/ping.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <charconv>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/strict_json.h"
#include "platform/dns.h"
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

// Lookups block inside the system's resolver, which may take longer than a ping may wait. Each
// runs on a thread of its own that nobody joins: one that hangs holds no thread of the shared
// pool and no answer past the deadline; it ends when the resolver gives up and its result is
// dropped. A bound keeps a flood of hanging names from piling up threads.
constexpr int max_pending_lookups = 64;
std::atomic<int> pending_lookups{0};

enum class Lookup { done, late, not_started };

template <class T, class Work>
std::pair<Lookup, T> look_up_until(Clock::time_point deadline, Work work) {
  if (pending_lookups.fetch_add(1) >= max_pending_lookups) {
    pending_lookups.fetch_sub(1);
    return {Lookup::not_started, T{}};
  }
  auto result = std::make_shared<std::promise<T>>();
  auto answer = result->get_future();
  try {
    std::thread([result, work = std::move(work)]() mutable {
      T value{};
      try {
        value = work();
      } catch (...) {
      }
      result->set_value(std::move(value));
      pending_lookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    pending_lookups.fetch_sub(1);
    return {Lookup::not_started, T{}};
  }
  if (answer.wait_until(deadline) != std::future_status::ready) return {Lookup::late, T{}};
  return {Lookup::done, answer.get()};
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
asio::awaitable<std::optional<std::uint32_t>> ping_round_trip(tcp::socket& socket, std::chrono::milliseconds limit) {
  asio::steady_timer timer(socket.get_executor(), limit);
  timer.async_wait([&socket](const asio::error_code& ec) {
    if (!ec) socket.cancel();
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

asio::awaitable<Step<OrderedJson>> exchange(tcp::socket& socket, std::vector<tcp::endpoint> endpoints,
                                            HostPort address, std::chrono::milliseconds ping_limit) {
  asio::error_code ec;
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(core::tr("Server nicht erreichbar"));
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

  std::uint32_t ping_ms = (co_await ping_round_trip(socket, ping_limit)).value_or(latency);
  co_return status_reply(status, ping_ms);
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
  const auto deadline = Clock::now() + limits_now.total;
  const auto no_answer = [] { return std::unexpected(core::tr("Server antwortet nicht")); };

  HostPort typed = split_host_port(*normalized);
  if (typed.host.empty()) return std::unexpected(core::tr("Keine Adresse"));

  HostPort target = typed;
  if (!typed.explicit_port && !is_address_literal(typed.host)) {
    auto [how, record] =
        look_up_until<std::optional<HostPort>>(deadline, [host = typed.host] { return srv_lookup(host); });
    if (how == Lookup::late) return no_answer();
    if (record) target = *record;
  }

  std::vector<tcp::endpoint> endpoints;
  asio::error_code literal_error;
  const auto literal = asio::ip::make_address(target.host, literal_error);
  if (!literal_error) {
    endpoints.emplace_back(literal, target.port);
  } else {
    // Every address the resolver knows, also on a machine whose only network is the loopback.
    auto [how, addresses] = look_up_until<std::vector<std::string>>(
        deadline, [host = target.host] { return platform::resolve_host(host); });
    if (how == Lookup::late) return no_answer();
    for (const std::string& text : addresses) {
      asio::error_code ec;
      auto address = asio::ip::make_address(text, ec);
      if (!ec) endpoints.emplace_back(address, target.port);
    }
  }
  if (endpoints.empty()) return std::unexpected(core::tr("Server nicht erreichbar"));

  asio::io_context io;
  tcp::socket socket(io);
  std::optional<Step<OrderedJson>> result;
  asio::co_spawn(io, exchange(socket, std::move(endpoints), typed, limits_now.ping),
                 [&result](std::exception_ptr failure, Step<OrderedJson> answer) {
                   if (failure) result = std::unexpected(core::tr("Server nicht erreichbar"));
                   else result = std::move(answer);
                 });
  io.run_until(deadline);
  if (!result) return no_answer();
  return std::move(*result);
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
