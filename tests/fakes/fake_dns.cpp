#include "fakes/fake_dns.h"


#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fakes/sockets.h"

namespace kav::test {
namespace {

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::string labels(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<char>(dot - start));
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

}  // namespace

struct FakeDns::Impl {
  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::uint16_t>> records;
  std::map<std::string, std::string> addresses;  // name → the 4 bytes of its IPv4 address
  std::vector<std::string> questions;
  std::set<std::string> stalled;
  std::chrono::steady_clock::time_point last_stalled_question{};
  std::thread thread;

  void serve() {
    while (!stop) {
      PollEntry p{fd, POLLIN, 0};
      if (poll_sockets(&p, 1, 50) <= 0) continue;
      unsigned char buf[512];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      auto n = recvfrom(fd, reinterpret_cast<char*>(buf), sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 17) continue;
      std::string name;
      std::size_t i = 12;
      while (i < static_cast<std::size_t>(n) && buf[i] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(buf + i + 1), buf[i]);
        i += buf[i] + 1;
      }
      std::size_t question_end = i + 5;
      if (question_end > static_cast<std::size_t>(n)) continue;
      unsigned qtype = (buf[i + 1] << 8) | buf[i + 2];
      std::optional<std::pair<std::string, std::uint16_t>> record;
      std::optional<std::string> address;
      bool known_name = false;
      {
        std::lock_guard lock(mutex);
        questions.push_back(name);
        if (stalled.contains(name)) {
          last_stalled_question = std::chrono::steady_clock::now();
          continue;
        }
        if (auto it = records.find(name); it != records.end() && qtype == 33) record = it->second;
        if (auto it = addresses.find(name); it != addresses.end()) {
          known_name = true;
          if (qtype == 1) address = it->second;
        }
      }
      const bool answered = record || address;
      std::string reply(reinterpret_cast<const char*>(buf), 2);  // the query's id
      // A reply; "no such name" for a name the tables do not know.
      put16(reply, answered || known_name ? 0x8180 : 0x8183);
      put16(reply, 1);
      put16(reply, answered ? 1 : 0);
      put16(reply, 0);
      put16(reply, 0);
      reply.append(reinterpret_cast<const char*>(buf + 12), question_end - 12);
      if (record) {
        std::string data;
        put16(data, 0);
        put16(data, 0);
        put16(data, record->second);
        data += labels(record->first);
        put16(reply, 0xC00C);  // the name of the question
        put16(reply, 33);
        put16(reply, 1);
        put16(reply, 0);
        put16(reply, 60);
        put16(reply, static_cast<unsigned>(data.size()));
        reply += data;
      }
      if (address) {
        put16(reply, 0xC00C);
        put16(reply, 1);
        put16(reply, 1);
        put16(reply, 0);
        put16(reply, 60);
        put16(reply, 4);
        reply += *address;
      }
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
};

FakeDns::FakeDns() : impl_(std::make_unique<Impl>()) {
  impl_->fd = open_socket(AF_INET, SOCK_DGRAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto bound = [&] { return bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0; };
  const auto fail = [] { throw std::runtime_error("fake DNS: no socket"); };
#ifdef _WIN32
  // Windows' DNS client asks a given server on port 53 only: the fakes of all test programs on the
  // machine (in every Wine prefix too) take turns on that port, each waiting until it is free. A
  // fake that cannot have it gets no question at all.
  addr.sin_port = htons(53);
  bool have = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       impl_->fd >= 0 && !(have = bound()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!have) {
    if (impl_->fd >= 0) close_socket(impl_->fd);
    impl_->fd = open_socket(AF_INET, SOCK_DGRAM);
    addr.sin_port = 0;
    if (impl_->fd < 0 || !bound()) fail();
  }
#else
  if (impl_->fd < 0 || !bound()) fail();
#endif
  socklen_t len = sizeof addr;
  if (getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail();
  impl_->port = ntohs(addr.sin_port);
  impl_->thread = std::thread([this] { impl_->serve(); });
}

FakeDns::~FakeDns() {
#ifdef _WIN32
  // The DNS client asks a question that got no answer again for several seconds, also after the
  // test that stalled it has left it behind. Until it gives up, the port stays taken and silent:
  // those questions must not reach the next test's fake.
  using namespace std::chrono_literals;
  const auto left = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(impl_->mutex);
    if (now - impl_->last_stalled_question > 6s || now - left > 30s) break;
    lock.unlock();
    std::this_thread::sleep_for(100ms);
  }
#endif
  impl_->stop = true;
  impl_->thread.join();
  close_socket(impl_->fd);
}

std::uint16_t FakeDns::port() const { return impl_->port; }

void FakeDns::add_srv(const std::string& name, const std::string& target, std::uint16_t port) {
  std::lock_guard lock(impl_->mutex);
  impl_->records[name] = {target, port};
}

void FakeDns::add_a(const std::string& name, const std::string& ipv4) {
  in_addr bytes{};
  if (inet_pton(AF_INET, ipv4.c_str(), &bytes) != 1) throw std::invalid_argument("fake DNS: not an IPv4 address");
  std::lock_guard lock(impl_->mutex);
  impl_->addresses[name] = std::string(reinterpret_cast<const char*>(&bytes), 4);
}

void FakeDns::stall(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->stalled.insert(name);
}

std::vector<std::string> FakeDns::questions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->questions;
}

}  // namespace kav::test
