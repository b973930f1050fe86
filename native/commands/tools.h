#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "config/app_paths.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

struct ManagedTool {
  const char* id;
  // Executable file names in the bin folder, the tool's primary binary first.
  std::vector<const char*> file_names;
};

// The four tools the application manages, in their fixed order.
extern const std::vector<ManagedTool> MANAGED_TOOLS;

const ManagedTool* find_managed_tool(const std::string& id);

// The id of the tool that has an executable of this exact name ("ffprobe" answers "ffmpeg"), or
// none. Names are compared exactly: file names differing in case are different files here.
std::optional<std::string> matches_tool_file_name(const std::string& name);

// The full path of `binary_name` in the bin folder when it is a regular file there (links
// followed), else none. Any plain file name is accepted, not only the table's.
Result<std::optional<std::string>> resolve_app_bin_tool(const AppPaths& paths,
                                                        const std::string& binary_name);
Result<std::optional<std::string>> resolve_app_bin_tool(const std::string& binary_name);

// The bin folder, created with any missing parents when it is not there; a failure is the folder
// resolution's text, or the operating system's error text alone.
Result<std::string> ensure_bin_dir();

// The ids whose primary binary is absent from the bin folder, in the given order; all four ids
// when `tool_ids` is none.
Result<std::vector<std::string>> get_missing_app_managed_tools(
    const std::optional<std::vector<std::string>>& tool_ids);

// The tool's primary binary as found on the system PATH, or none.
Result<std::optional<std::string>> resolve_system_tool_path(const std::string& tool);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> resolve_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::ordered_json> get_missing_app_managed_tools_command(App& app, const Args& args);
Result<nlohmann::ordered_json> resolve_system_tool_path_command(App& app, const Args& args);

}  // namespace quorvex
