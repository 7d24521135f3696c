#pragma once
// An HTTP proxy on 127.0.0.1 that answers every CONNECT by tunnelling to one loopback port, so a
// web view that only knows the real host names reaches a fake server. It records the targets.
#include <memory>
#include <string>
#include <vector>

namespace kav::test {

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The "host:port" of every CONNECT so far.
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::test
