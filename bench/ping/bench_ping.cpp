// Server list ping under a long list: one list of servers pinged at once through the real command
// table, half of them answering as the game does and half silent (they take the connection and
// never say a word), under a limit of 1,024 open files. Prints when each kind answered, the
// process's open files and threads at rest, at their peak and 10 s after the last answer.
// The servers run in a child process of their own, so their sockets do not count here.
#include <sys/resource.h>

#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "harness.h"
#include "shell/dispatcher.h"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string status_json =
    R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3},"description":"Hi"})";

// Writes seven bits per byte, lowest first, and sets the high bit while more follow. For example,
// 300 gives 0xAC 0x02: 300 & 0x7F is 44, or'd with 0x80, then 300 >> 7 is 2. The do-while makes 0
// come out as the single byte 0x00.
std::string varint(std::uint32_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    out.push_back(static_cast<char>(value ? byte | 0x80 : byte));
  } while (value);
  return out;
}

// The length prefix covers the id and the body together. For example, id 0 with a 5-byte body
// gives a prefix of 6.
std::string packet(std::uint32_t id, const std::string& body) {
  std::string rest = varint(id) + body;
  return varint(static_cast<std::uint32_t>(rest.size())) + rest;
}

// Reads the length varint, at most five bytes, then fills a body of that length, capped at 4096
// bytes. The id byte is not stripped and stays at the front of what is returned.
asio::awaitable<std::string> read_packet(tcp::socket& socket) {
  std::uint32_t length = 0;
  for (int i = 0; i < 5; ++i) {
    unsigned char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
    length |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  std::string body(std::min<std::uint32_t>(length, 4096), '\0');
  co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
  co_return body;
}

// Reads the handshake and the status request and drops both, sends the status as packet 0, then
// echoes the ping as packet 1. Any read or write error, such as the client closing, ends the
// exchange quietly through the catch.
asio::awaitable<void> answer_like_the_game(tcp::socket socket) {
  try {
    co_await read_packet(socket);  // handshake
    co_await read_packet(socket);  // status request
    std::string status = packet(0, varint(static_cast<std::uint32_t>(status_json.size())) + status_json);
    co_await asio::async_write(socket, asio::buffer(status), asio::use_awaitable);
    std::string ping = co_await read_packet(socket);
    // substr(1) drops the ping packet's one-byte id and sends back the rest as read.
    std::string pong = packet(1, ping.substr(1));
    co_await asio::async_write(socket, asio::buffer(pong), asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

// Each connection gets a coroutine of its own, so one slow client does not hold up the next
// accept.
asio::awaitable<void> accept_all(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), answer_like_the_game(std::move(socket)), asio::detached);
  }
}

// Server mode: `healthy` servers that answer and `silent` ones that never accept (the system
// completes the connections into the listener's queue); prints "ports <healthy,...>;<silent,...>".
int serve_mode(int healthy, int silent) {
  // Raises this process's soft limit on open files to the hard limit, so hundreds of listeners fit
  // here.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // A concurrency hint of 1: one thread runs every listener and connection.
  asio::io_context io(1);
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::ostringstream ports;
  ports << "ports ";
  // When healthy is 2 and silent is 1, the line reads "ports a,b;c". The ';' always comes before
  // the first silent port.
  for (int i = 0; i < healthy + silent; ++i) {
    if (i == healthy) ports << ';';
    else if (i > 0) ports << ',';
    // Port 0 makes the system pick a free loopback port.
    auto acceptor = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor->listen(64);
    ports << acceptor->local_endpoint().port();
    // Only healthy listeners get an accept loop. The silent ones stay open because the vector
    // keeps them.
    if (i < healthy) asio::co_spawn(io, accept_all(*acceptor), asio::detached);
    acceptors.push_back(std::move(acceptor));
  }
  std::printf("%s\n", ports.str().c_str());
  std::fflush(stdout);
  // With no healthy servers there is no pending work, so run returns at once and every listener
  // closes.
  io.run();
  return 0;
}

// One count at a time: each listing holds a descriptor of its own while it runs.
std::mutex counting;

// The count includes the iterator's own directory descriptor while it is open.
int count_entries(const char* folder) {
  std::lock_guard lock(counting);
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}
int open_files() { return count_entries("/proc/self/fd") - 1; }  // less the listing's own
// Each entry is one thread, the sampler included.
int threads() { return count_entries("/proc/self/task"); }

// Splits on commas. atoi gives 0 for an item that is not a number, and empty text gives an empty
// vector.
std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// called is set before the dispatch. The callback fills the other fields under the mutex.
struct Outcome {
  bool healthy = false;
  Clock::time_point called, answered;
  bool done = false;
  bool ok = false;
  std::string message;
};

}  // namespace

int main(int argc, char** argv) {
  // This same binary, started by spawn below with the two counts, runs the servers.
  if (argc == 4 && std::string(argv[1]) == "--serve") return serve_mode(std::atoi(argv[2]), std::atoi(argv[3]));
  int servers = 500;
  std::string host = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--servers" && i + 1 < argc) servers = std::atoi(argv[++i]);
    else if (a == "--host" && i + 1 < argc) host = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_ping [--servers N (500)] [--host 127.0.0.1|localhost]\n");
      return 2;
    }
  }
  // An odd count gives the extra server to the silent side: 5 gives 2 answering and 3 silent.
  const int healthy_count = servers / 2, silent_count = servers - healthy_count;
  auto child = kav::bench::spawn({kav::bench::self_path(), "--serve", std::to_string(healthy_count),
                                  std::to_string(silent_count)},
                                 {});
  auto line = kav::bench::line_starting(child, "ports ", 30s);
  if (!line) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }
  auto split = line->find(';');
  std::vector<int> healthy_ports = numbers(line->substr(0, split)), silent_ports = numbers(line->substr(split + 1));

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Only the soft limit drops to 1024, and only after the child has been spawned, so it binds this
  // process's pings.
  limit.rlim_cur = 1024;
  setrlimit(RLIMIT_NOFILE, &limit);
  // The check on silent servers below compares against a German message text, so the language is
  // set to match it.
  kav::core::set_current_language("de");

  // Sampled from here on, so the sampler's own thread is part of the figure at rest.
  std::atomic<bool> sampling{true};
  // Only the sampler thread writes these, so a load followed by a store is enough for the running
  // maximum.
  std::atomic<int> peak_files{0}, peak_threads{0};
  std::thread sampler([&] {
    while (sampling) {
      peak_files = std::max(peak_files.load(), open_files());
      peak_threads = std::max(peak_threads.load(), threads());
      std::this_thread::sleep_for(20ms);
    }
  });
  // Gives the sampler time to start, so its thread counts in the figures at rest.
  std::this_thread::sleep_for(100ms);
  const int rest_files = open_files(), rest_threads = threads();

  std::vector<Outcome> outcomes(healthy_ports.size() + silent_ports.size());
  std::mutex mutex;
  std::condition_variable all_in;
  std::size_t answered = 0;
  // Healthy and silent servers alternate in the list, as a long list mixes them.
  std::vector<std::pair<bool, int>> order;
  // Interleaves the two kinds. Answering a,b with silent c,d,e gives a,c,b,d,e.
  for (std::size_t i = 0; i < std::max(healthy_ports.size(), silent_ports.size()); ++i) {
    if (i < healthy_ports.size()) order.emplace_back(true, healthy_ports[i]);
    if (i < silent_ports.size()) order.emplace_back(false, silent_ports[i]);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    outcomes[i].healthy = order[i].first;
    outcomes[i].called = Clock::now();
    kav::Json args = {{"address", host + ":" + std::to_string(order[i].second)}};
    // The callback captures i by copy and everything else by reference. It writes under the mutex,
    // since it may run on another thread.
    kav::shell::dispatch_command(kav::shell::command_table(), {}, "server_ping", args,
                                 [&, i](kav::shell::Result result) {
                                   std::lock_guard lock(mutex);
                                   Outcome& o = outcomes[i];
                                   o.answered = Clock::now();
                                   o.done = true;
                                   o.ok = result.has_value();
                                   if (!o.ok) o.message = result.error();
                                   // Only the last result to arrive wakes the waiter.
                                   if (++answered == outcomes.size()) all_in.notify_all();
                                 });
  }
  {
    std::unique_lock lock(mutex);
    // Waits at most 30 s. Anything later is reported as unanswered.
    all_in.wait_for(lock, 30s, [&] { return answered == outcomes.size(); });
  }
  // The 10 s give connections and threads time to close before the counts after.
  std::this_thread::sleep_for(10s);
  const int after_files = open_files(), after_threads = threads();
  sampling = false;
  sampler.join();
  kav::bench::stop(child);

  // Held to the end of main, so a late callback cannot change the outcomes while they are read.
  std::lock_guard lock(mutex);
  int healthy_ok = 0, silent_right = 0, unanswered = 0, other = 0;
  // silent_first starts at 1e9 so any real time lowers it. If no silent server qualifies, the 1e9
  // is printed.
  double healthy_slowest = 0, silent_first = 1e9, silent_last = 0;
  std::string other_text;
  for (const Outcome& o : outcomes) {
    if (!o.done) {
      ++unanswered;
      continue;
    }
    const double took = seconds(o.answered - o.called);
    if (o.healthy && o.ok) {
      ++healthy_ok;
      healthy_slowest = std::max(healthy_slowest, took);
    } else if (!o.healthy && !o.ok && o.message == "Server antwortet nicht" && took <= 6.5) {
      ++silent_right;
      silent_first = std::min(silent_first, took);
      silent_last = std::max(silent_last, took);
    } else {
      ++other;
      // Keeps only the first unexpected text, or "ok" for a silent server that answered.
      if (other_text.empty()) other_text = o.ok ? "ok" : o.message;
    }
  }
  std::printf("%zu servers at %s, %zu answering, %zu silent, open-file limit 1024\n", outcomes.size(), host.c_str(),
              healthy_ports.size(), silent_ports.size());
  std::printf("answering servers ok:               %d of %zu, slowest %.3f s\n", healthy_ok, healthy_ports.size(),
              healthy_slowest);
  std::printf("silent \"Server antwortet nicht\" ≤ 6.5 s: %d of %zu, first %.3f s, last %.3f s\n", silent_right,
              silent_ports.size(), silent_first, silent_last);
  std::printf("other answers: %d%s%s, unanswered: %d\n", other, other ? " (first: " : "",
              other ? (other_text + ")").c_str() : "", unanswered);
  std::printf("open files: %d at rest, %d at peak, %d 10 s after the last answer\n", rest_files, peak_files.load(),
              after_files);
  std::printf("threads:    %d at rest, %d at peak, %d 10 s after the last answer\n", rest_threads, peak_threads.load(),
              after_threads);
  // Requires every answering server ok, every silent one right, and open files and threads back at
  // their figures at rest.
  const bool met = healthy_ok == static_cast<int>(healthy_ports.size()) &&
                   silent_right == static_cast<int>(silent_ports.size()) && after_files == rest_files &&
                   after_threads == rest_threads;
  std::printf("%s\n", met ? "met" : "NOT met");
  // The exit status is 0 only when everything was met.
  return met ? 0 : 1;
}
