// The arguments the page sends with a command, read against the launcher's real command table:
// the first byte picks the command, the rest is the arguments' JSON text. Arguments that are taken
// have exactly the types the command's row declares, and read back as the values that were sent.
#include "core/settings.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/state.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace kav;
  using namespace kav::shell;
  (void)fuzz_home();
  if (size == 0) return verdict(false);
  const CommandTable& table = command_table();
  const Command& command = table[data[0] % table.size()];
  const Json json = Json::parse(as_text(data + 1, size - 1), nullptr, false);
  if (json.is_discarded()) return verdict(false);
  static AppState state;
  static NullEventSink events;
  auto args = read_args(command, json, Context{&state, &events});
  if (!args) {
    FUZZ_CHECK(is_valid_utf8(args.error()));
    return verdict(false);
  }
  for (const ArgSpec& spec : command.args) {
    if (spec.type == ArgType::State) continue;
    const bool present = json.is_object() && json.contains(spec.key);
    const Json value = present ? json.at(spec.key) : Json();
    switch (spec.type) {
      case ArgType::Text:
        FUZZ_CHECK(value.is_string() && args->text(spec.key) == value.get<std::string>());
        break;
      case ArgType::OptionalText:
        FUZZ_CHECK(value.is_null() ? !args->optional_text(spec.key)
                                   : value.is_string() && args->optional_text(spec.key) == value.get<std::string>());
        break;
      case ArgType::Boolean:
        FUZZ_CHECK(value.is_boolean() && args->boolean(spec.key) == value.get<bool>());
        break;
      case ArgType::U32:
        FUZZ_CHECK(value.is_number() && value == Json(args->u32(spec.key)));
        break;
      case ArgType::TextList: {
        FUZZ_CHECK(value.is_array());
        const auto& texts = args->texts(spec.key);
        FUZZ_CHECK(texts.size() == value.size());
        for (std::size_t i = 0; i < texts.size(); ++i) FUZZ_CHECK(value[i].is_string() && value[i] == texts[i]);
        break;
      }
      case ArgType::Object:
        FUZZ_CHECK(present);
        break;
      case ArgType::State:
        break;
    }
  }
  return verdict(true);
}
