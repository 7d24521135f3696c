#pragma once
// Plays the window's part for a test: one call through the real command table.
#include <string>

#include "core/json.h"
#include "shell/dispatcher.h"

namespace kav::test {

// A synchronous command answers before this returns; an asynchronous one is waited for.
shell::Result call_command(const std::string& name, const Json& args, shell::AppState* state = nullptr);

// For a command that answers during the dispatch: called with no application state, it reads
// "not answered" when no answer came; a name the table lacks fails the test.
shell::Result call_sync_command(const std::string& name, const Json& args);

// The message of a failed answer, for comparing; a success reads "<success>".
std::string error_of(const shell::Result& answer);

}  // namespace kav::test
