#pragma once
// The IPC command dispatcher: one table of commands held as data, and the one entry point
// through which every call of the web UI passes.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/events.h"
#include "shell/state.h"

namespace kav::shell {

enum class Mode { Sync, Async };

enum class ArgType {
  Text,          // a string
  OptionalText,  // a string, null or a missing key
  Boolean,
  U32,           // a whole JSON number 0..4294967295
  TextList,      // an array of strings
  Object,        // an object read by the row's reader (Settings, Template)
  State,         // not read from JSON: the shared AppState
};

// Reads an object argument into its record; the error text says what was wrong.
using ObjectReader = std::function<std::expected<std::any, std::string>(const Json&)>;

struct ArgSpec {
  std::string key;
  ArgType type;
  ObjectReader reader = {};
};

// What a command's body answers: a JSON value, or one message (already translated). Replies keep
// the key order in which the body wrote them.
using Result = std::expected<OrderedJson, std::string>;
// Answers a call; the dispatcher calls it exactly once per handled call.
using Responder = std::function<void(Result)>;

// What the framework supplies to commands beside the JSON arguments.
struct Context {
  AppState* state = nullptr;
  EventSink* events = nullptr;
};

// The arguments of one call, already read and type-checked against the row.
class Args {
 public:
  Args(std::string_view command, const Context& context) : command_(command), context_(context) {}

  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  template <typename T>
  const T& object(std::string_view key) const {
    return std::any_cast<const T&>(value(key));
  }
  AppState& state() const;
  EventSink& events() const;
  const Context& context() const { return context_; }

  void set(std::string key, std::any value) { values_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  const std::any& value(std::string_view key) const;
  std::string command_;
  Context context_;
  std::map<std::string, std::any, std::less<>> values_;
};

using Body = std::function<Result(const Args&)>;

// What the player reads when a body fails in a way it does not answer itself (an exception):
// a German key, translated when the call is answered. The detail goes to the log.
inline constexpr const char* generic_failure = "Das hat nicht geklappt. Versuch es gleich nochmal.";

struct Command {
  std::string name;
  Mode mode;
  std::vector<ArgSpec> args;
  Body body;
  std::string failure = generic_failure;
};

using CommandTable = std::vector<Command>;

// The launcher's command table: every command whose body is built.
const CommandTable& command_table();

// Reads the arguments of `command` from `json`; the error is the framework's argument error.
std::expected<Args, std::string> read_args(const Command& command, const Json& json, const Context& context);

// Takes one call. Returns false (and leaves `respond` uncalled) when no command has that exact
// name; otherwise `respond` is called exactly once, now for synchronous commands, later from a
// detached thread for asynchronous ones.
bool dispatch_command(const CommandTable& table, const Context& context, std::string_view name, Json args,
                      Responder respond);

// The framework's own error texts.
std::string command_not_found_message(std::string_view name);

}  // namespace kav::shell
