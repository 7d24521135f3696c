#include "shell/dispatcher.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/i18n.h"

namespace kav::shell {
namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + ": missing required key " + std::string(key);
}

std::string invalid_value(std::string_view command, std::string_view key, std::string_view expected) {
  return "command " + std::string(command) + ": invalid value for key " + std::string(key) + ": expected " +
         std::string(expected);
}

std::string state_missing(std::string_view command) {
  return "command " + std::string(command) + ": state not available for key state";
}

// A JSON number that is a whole value in 0..4294967295 (5.0 counts, 1.5 and -1 do not).
std::optional<std::uint32_t> as_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && d <= 4294967295.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

// The detail of a failure the player only reads as the command's failure text.
void log_failure(std::string_view command, std::string_view detail) {
  std::fprintf(stderr, "kavelnor: command %.*s failed: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(detail.size()), detail.data());
}

// The command's own failure text, in the language of the page.
std::string failure_text(const Command& command, std::string_view detail) {
  log_failure(command.name, detail);
  try {
    return core::tr(command.failure);
  } catch (...) {
    return command.failure;
  }
}

// Runs a body so that nothing escapes: an exception becomes the command's failure text; what the
// library said is logged, never shown.
Result run_body(const Command& command, const Args& args) {
  try {
    return command.body(args);
  } catch (const std::exception& e) {
    return std::unexpected(failure_text(command, e.what()));
  } catch (...) {
    return std::unexpected(failure_text(command, "unknown exception"));
  }
}

Result run_call(const Command& command, const Context& context, const Json& json) {
  // Reading the arguments may throw too (out of memory); a task's thread must still answer.
  std::expected<Args, std::string> args = std::unexpected(std::string());
  try {
    args = read_args(command, json, context);
  } catch (const std::exception& e) {
    return std::unexpected(failure_text(command, e.what()));
  } catch (...) {
    return std::unexpected(failure_text(command, "unknown exception"));
  }
  if (!args) return std::unexpected(args.error());
  return run_body(command, *args);
}

// Answers through the responder; a throwing responder must not take the process down.
void answer(const Responder& respond, Result result) {
  try {
    respond(std::move(result));
  } catch (...) {
  }
}

}  // namespace

const std::any& Args::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end())
    throw std::logic_error("command " + command_ + " reads undeclared key " + std::string(key));
  return it->second;
}

const std::string& Args::text(std::string_view key) const { return std::any_cast<const std::string&>(value(key)); }
const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return std::any_cast<const std::optional<std::string>&>(value(key));
}
bool Args::boolean(std::string_view key) const { return std::any_cast<bool>(value(key)); }
std::uint32_t Args::u32(std::string_view key) const { return std::any_cast<std::uint32_t>(value(key)); }
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::any_cast<const std::vector<std::string>&>(value(key));
}
AppState& Args::state() const {
  if (!context_.state) throw std::logic_error(state_missing(command_));
  return *context_.state;
}
EventSink& Args::events() const {
  static NullEventSink none;
  return context_.events ? *context_.events : none;
}

std::expected<Args, std::string> read_args(const Command& command, const Json& json, const Context& context) {
  Args args(command.name, context);
  const std::string& name = command.name;
  for (const ArgSpec& declared : command.args) {
    if (declared.type == ArgType::State) {
      if (!context.state) return std::unexpected(state_missing(name));
      continue;
    }
    const Json* v = nullptr;
    if (json.is_object()) {
      auto it = json.find(declared.key);
      if (it != json.end()) v = &*it;
    }
    if (declared.type == ArgType::OptionalText) {
      if (!v || v->is_null()) {
        args.set(declared.key, std::optional<std::string>{});
      } else if (v->is_string()) {
        args.set(declared.key, std::optional<std::string>{v->get<std::string>()});
      } else {
        return std::unexpected(invalid_value(name, declared.key, "a string or null"));
      }
      continue;
    }
    if (!v) return std::unexpected(missing_key(name, declared.key));
    switch (declared.type) {
      case ArgType::Text:
        if (!v->is_string()) return std::unexpected(invalid_value(name, declared.key, "a string"));
        args.set(declared.key, v->get<std::string>());
        break;
      case ArgType::Boolean:
        if (!v->is_boolean()) return std::unexpected(invalid_value(name, declared.key, "a boolean"));
        args.set(declared.key, v->get<bool>());
        break;
      case ArgType::U32: {
        auto n = as_u32(*v);
        if (!n) return std::unexpected(invalid_value(name, declared.key, "an unsigned 32-bit integer"));
        args.set(declared.key, *n);
        break;
      }
      case ArgType::TextList: {
        if (!v->is_array()) return std::unexpected(invalid_value(name, declared.key, "an array of strings"));
        std::vector<std::string> list;
        for (const Json& item : *v) {
          if (!item.is_string()) return std::unexpected(invalid_value(name, declared.key, "an array of strings"));
          list.push_back(item.get<std::string>());
        }
        args.set(declared.key, std::move(list));
        break;
      }
      case ArgType::Object: {
        if (!v->is_object()) return std::unexpected(invalid_value(name, declared.key, "an object"));
        auto read = declared.reader ? declared.reader(*v) : std::expected<std::any, std::string>(*v);
        if (!read)
          return std::unexpected("command " + name + ": invalid value for key " + declared.key + ": " + read.error());
        args.set(declared.key, std::move(*read));
        break;
      }
      case ArgType::OptionalText:
      case ArgType::State:
        break;
    }
  }
  return args;
}

std::string command_not_found_message(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

bool dispatch_command(const CommandTable& table, const Context& context, std::string_view name, Json args,
                      Responder respond) {
  const Command* command = nullptr;
  for (const Command& c : table) {
    if (c.name == name) {
      command = &c;
      break;
    }
  }
  if (!command) return false;

  // No lock here: a command takes the records lock itself, around the one read-change-write of a
  // record, so that reads and the start never wait for another launcher.
  if (command->mode == Mode::Sync) {
    answer(respond, run_call(*command, context, args));
    return true;
  }
  // The task gets its own copy of the row, so it never depends on the table's lifetime.
  try {
    std::thread([command = *command, context, args = std::move(args), respond]() {
      answer(respond, run_call(command, context, args));
    }).detach();
  } catch (const std::exception& e) {
    answer(respond, std::unexpected(failure_text(*command, std::string("no thread: ") + e.what())));
  }
  return true;
}

}  // namespace kav::shell
