#include "play/ping.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kav::play::HostPort;
using kav::play::split_host_port;

TEST(Ping, HostAndPort) {
  struct Case {
    std::string address;
    HostPort expected;
  } cases[] = {
      {"play.example.org", {"play.example.org", 25565, false}},
      {"play.example.org:25570", {"play.example.org", 25570, true}},
      {"play.example.org:0", {"play.example.org", 0, true}},
      {"play.example.org:65535", {"play.example.org", 65535, true}},
      {"play.example.org:99999", {"play.example.org:99999", 25565, false}},
      {"play.example.org:", {"play.example.org:", 25565, false}},
      {"play.example.org:+1", {"play.example.org:+1", 25565, false}},
      {"a:b:25570", {"a:b:25570", 25565, false}},
      {"::1", {"::1", 25565, false}},
      {"[::1]", {"::1", 25565, false}},
      {"[::1]:25570", {"::1", 25570, true}},
      {"[::1]:x", {"::1", 25565, false}},
      {"[::1]25570", {"::1", 25565, false}},
      {"[::1", {"[::1", 25565, false}},
      {"[]:25570", {"", 25570, true}},
      {":25570", {"", 25570, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_host_port(c.address), c.expected) << c.address;
}

TEST(Ping, VarIntsAndPackets) {
  struct Case {
    std::uint32_t value;
    std::string bytes;
  } cases[] = {{0, std::string(1, '\0')},
               {127, "\x7F"},
               {128, "\x80\x01"},
               {25565, "\xDD\xC7\x01"},
               {2097151, "\xFF\xFF\x7F"},
               {0xFFFFFFFF, "\xFF\xFF\xFF\xFF\x0F"}};
  for (const auto& c : cases) {
    std::string out;
    kav::play::write_varint(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
  EXPECT_EQ(kav::play::write_packet(0, ""), std::string("\x01\x00", 2));
  EXPECT_EQ(kav::play::write_packet(1, std::string("\0\0\0\0\0\0\0\x01", 8)),
            std::string("\x09\x01\0\0\0\0\0\0\0\x01", 10));
}

}  // namespace
