#include <atomic>

#include "platform/window.h"

namespace kav::platform {
namespace {

class NoWindows final : public SigninWindows {
 public:
  std::expected<void, std::string> open(SigninWindowSpec) override {
    return std::unexpected("the window framework is not running");
  }
  void close(const std::string&) override {}
};

NoWindows no_windows;
std::atomic<SigninWindows*> current{&no_windows};

}  // namespace

SigninWindows& signin_windows() { return *current.load(); }

ScopedSigninWindows::ScopedSigninWindows(SigninWindows& replacement) : previous_(current.exchange(&replacement)) {}
ScopedSigninWindows::~ScopedSigninWindows() { current.store(previous_); }

}  // namespace kav::platform
