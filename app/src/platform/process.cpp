#include "platform/process.h"

#include <utility>

#include "platform/sys.h"

namespace kav::platform {
namespace {

void close_output(std::intptr_t& handle) {
  if (handle != -1) sys::close_handle(handle);
  handle = -1;
}

}  // namespace

GameOutput::GameOutput(GameOutput&& other) noexcept
    : out_(std::exchange(other.out_, -1)), err_(std::exchange(other.err_, -1)) {}

GameOutput& GameOutput::operator=(GameOutput&& other) noexcept {
  if (this != &other) {
    close_output(out_);
    close_output(err_);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

GameOutput::~GameOutput() {
  close_output(out_);
  close_output(err_);
}

}  // namespace kav::platform
