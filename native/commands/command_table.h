#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Delivers exactly one answer to a call, always on the main thread.
using Responder = std::function<void(Result<nlohmann::ordered_json>)>;

struct Call {
  std::string command;
  nlohmann::ordered_json args;
  Responder respond;
};

enum class Runs { Inline, Task };

// A command body: decoded arguments in, the reply value or a failure text out.
using CommandBody = Result<nlohmann::ordered_json> (*)(App&, const Args&);

// For an inline command that may wait for the desktop before it answers: takes the responder
// (and answers once, later, on the main thread) when the call is one that waits, else leaves it
// and answers false, and `body` answers now.
using HoldBody = bool (*)(App&, const Args&, Responder&);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;  // in the order the bridge decodes them
  CommandBody body;           // nullptr: "{name} is not implemented yet"
  HoldBody hold = nullptr;
};

// The host's 51 commands.
std::span<const CommandSpec> command_table();

// Dispatches a host command. Returns false, without answering, for a name that is not in the
// table (compared exactly). An inline command is answered before this returns; a task command
// runs on a worker and is answered later on the main thread.
bool invoke_handler(App& app, Call call);

}  // namespace quorvex
