#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command_args.h"
#include "result.h"

namespace quorvex {

struct EmbeddedAssetTable;

// Delivers exactly one answer to a call, always on the main thread.
using Responder = std::function<void(Result<nlohmann::json>)>;

struct Call {
  std::string command;
  nlohmann::json args;
  Responder respond;
};

enum class Runs { Inline, Task };

// A command body: decoded arguments in, the reply value or a failure text out.
using CommandBody = Result<nlohmann::json> (*)(App&, const Args&);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;  // in the order the bridge decodes them
  CommandBody body;           // nullptr: "{name} is not implemented yet"
};

// The host's 51 commands.
std::span<const CommandSpec> command_table();

// Dispatches a host command. Returns false, without answering, for a name that is not in the
// table (compared exactly). An inline command is answered before this returns; a task command
// runs on a worker and is answered later on the main thread.
bool invoke_handler(App& app, Call call);

// Launch links: arguments whose lower-cased text begins with "quorvex://", in argument order.
std::vector<std::string> collect_launch_urls(const std::vector<std::string>& args);
// True when an argument equals "--autostart", ASCII case-insensitively.
bool is_autostart_launch(const std::vector<std::string>& args);

// The setup hook: runs once on the main thread after the window "main" exists.
Status setup_app(App& app, std::vector<std::string> launch_links, bool autostart);
// A later launch handed over by the single-instance service.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
// Appends links to the launch queue and announces them with "deep-link-received".
void queue_deep_links(App& app, const std::vector<std::string>& links);

// The process's entry: argv as given to main, and the front end's embedded files.
int run(int argc, char** argv, const EmbeddedAssetTable& assets);

}  // namespace quorvex
