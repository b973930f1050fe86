#pragma once

// The two commands that install and update managed tools: a batch into the bin folder, or one
// tool in a folder the caller names.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

struct ToolResult {
  std::string tool;
  bool success = false;
  std::string message;
};

struct ToolBatchResult {
  std::vector<ToolResult> results;
  std::string summary;
  bool all_succeeded = true;
};

void to_json(nlohmann::ordered_json& json, const ToolResult& result);
void to_json(nlohmann::ordered_json& json, const ToolBatchResult& batch);

// "No tools were selected", "{S} tool(s) completed successfully", "All {F} tool(s) failed" or
// "{S} succeeded, {F} failed"; "tool(s)" reads "tool" for one and "tools" for more.
std::string batch_summary(std::size_t succeeded, std::size_t total);

Result<ToolBatchResult> download_tools(
    App& app, const std::vector<std::string>& tools,
    const std::optional<std::map<std::string, std::string>>& channels);

// Updates `tool` in `dest_dir`, which must be the bin folder or a folder that already holds the
// tool's primary executable: the app never drops executables into an arbitrary folder.
Result<std::string> update_tool_at_path(App& app, const std::string& tool,
                                        const std::string& dest_dir,
                                        const std::optional<std::string>& variant,
                                        const std::optional<std::string>& channel);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> download_tools_command(App& app, const Args& args);
Result<nlohmann::ordered_json> update_tool_at_path_command(App& app, const Args& args);

}  // namespace quorvex
