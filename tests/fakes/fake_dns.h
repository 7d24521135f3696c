#pragma once
// A DNS server on 127.0.0.1 (UDP) that answers SRV and A questions from tables and records every
// name it was asked; other names get "no such name".
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace kav::test {

class FakeDns {
 public:
  FakeDns();
  ~FakeDns();
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;

  std::uint16_t port() const;
  // Answers SRV questions for `name` with one record (priority 0, weight 0).
  void add_srv(const std::string& name, const std::string& target, std::uint16_t port);
  // Answers A questions for `name` with the IPv4 address `ipv4`; other types get an empty answer.
  void add_a(const std::string& name, const std::string& ipv4);
  // Never answers questions for `name`, of any type, as a server that has gone away.
  void stall(const std::string& name);
  std::vector<std::string> questions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::test
