#pragma once

#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace quorvex {

struct EmbeddedAssetTable;

// Launch links: arguments whose lower-cased text begins with "quorvex://", in argument order.
std::vector<std::string> collect_launch_urls(const std::vector<std::string>& args);
// True when an argument equals "--autostart", ASCII case-insensitively.
bool is_autostart_launch(const std::vector<std::string>& args);

// The theme the settings file in `state_dir` names: "light", "dark" or "system". "system", the
// setting's default, when the file is missing, unreadable, larger than any settings file or
// names none of them.
std::string stored_theme(const std::string& state_dir);

// The setup hook: runs once on the main thread after the window "main" exists.
Status setup_app(App& app, std::vector<std::string> launch_links, bool autostart);
// A later launch handed over by the single-instance service.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
// Appends links to the launch queue and announces them with "deep-link-received".
void queue_deep_links(App& app, const std::vector<std::string>& links);

// Makes this process the owner of the tools it starts, with the guard beside the executable, and
// ends those an instance of the same data folder left running when it died (platform::own_tools).
// First thing in a host's entry, whose first command then waits for that end
// (platform::wait_until_tools_may_start).
void own_started_tools();

// The process's entry: argv as given to main, and the front end's embedded files.
int run(int argc, char** argv, const EmbeddedAssetTable& assets);

}  // namespace quorvex
