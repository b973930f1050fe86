/*
 * Declares the command bodies with the one signature every command table row expects: the App, and
 * arguments already decoded against that row's keys and kinds. Each returns the reply JSON or a
 * failure text.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "app.h"
#include "command_args.h"
#include "result.h"

namespace quorvex {

// Bridge bodies of the folder, file, shell, tool-process and HTTP commands: each decodes its
// arguments, calls the module's plain function and shapes the reply.
Result<nlohmann::json> resolve_app_paths_command(App& app, const Args& args);
// The App parameter is there to fit the shared shape; only the two tool-process bodies make use of
// it.
Result<nlohmann::json> read_text_file_command(App& app, const Args& args);
Result<nlohmann::json> write_text_file_command(App& app, const Args& args);
Result<nlohmann::json> rename_file_command(App& app, const Args& args);
Result<nlohmann::json> delete_file_command(App& app, const Args& args);
Result<nlohmann::json> open_path_command(App& app, const Args& args);
Result<nlohmann::json> show_in_folder_command(App& app, const Args& args);
Result<nlohmann::json> start_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::json> kill_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::json> run_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::json> post_form_for_text_command(App& app, const Args& args);
Result<nlohmann::json> download_url_to_file_command(App& app, const Args& args);
// Replies JSON null, not a failure, when the binary cannot be resolved;
// resolve_system_tool_path_command does the same for an unknown tool.
Result<nlohmann::json> resolve_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::json> get_missing_app_managed_tools_command(App& app, const Args& args);
Result<nlohmann::json> resolve_system_tool_path_command(App& app, const Args& args);

}  // namespace quorvex
