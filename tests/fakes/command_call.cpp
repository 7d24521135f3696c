#include "fakes/command_call.h"

#include <gtest/gtest.h>

#include <future>

namespace kav::test {

shell::Result call_command(const std::string& name, const Json& args, shell::AppState* state) {
  shell::AppState own_state;
  std::promise<shell::Result> answer;
  auto reply = answer.get_future();
  bool handled = shell::dispatch_command(shell::command_table(), {state ? state : &own_state, nullptr}, name, args,
                                         [&answer](shell::Result r) { answer.set_value(std::move(r)); });
  if (!handled) return std::unexpected("unknown command " + name);
  return reply.get();
}

shell::Result call_sync_command(const std::string& name, const Json& args) {
  shell::Result answer = std::unexpected("not answered");
  bool handled = shell::dispatch_command(shell::command_table(), {}, name, args,
                                         [&](shell::Result r) { answer = std::move(r); });
  EXPECT_TRUE(handled) << name;
  return answer;
}

std::string error_of(const shell::Result& answer) { return answer ? "<success>" : answer.error(); }

}  // namespace kav::test
