#pragma once
// Where the native side sends events for the UI ("install-progress", "game-log", ...).
// The window delivers them to the page; tests record them.
#include <string>

#include "core/json.h"

namespace kav::shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread; events of one thread arrive in the order they were sent.
  virtual void emit(const std::string& event, const OrderedJson& payload) = 0;
};

// Drops every event; for callers that have no window.
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const OrderedJson&) override {}
};

}  // namespace kav::shell
