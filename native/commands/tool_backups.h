#pragma once

// The ".old" backups that each replacement of a managed executable leaves beside it: listing,
// rollback, and cleanup, in the bin folder and the folders of the system copies the caller names.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

using ExtraPaths = std::optional<std::vector<std::string>>;

// The bin folder when it exists, then the parent folder of each extra path that exists, without
// repeats (paths compared component by component).
std::vector<std::string> tool_backup_dirs(const ExtraPaths& extra_paths);

std::vector<std::string> list_tool_backups(const ExtraPaths& extra_paths);
Result<std::string> rollback_tool(const std::string& tool, const ExtraPaths& extra_paths);
Result<std::string> cleanup_tool_backup(const std::string& tool, const ExtraPaths& extra_paths);
std::string cleanup_all_backups(const ExtraPaths& extra_paths);
Result<std::string> cleanup_bin_tools(const std::vector<std::string>& tools);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> list_tool_backups_command(App& app, const Args& args);
Result<nlohmann::ordered_json> rollback_tool_command(App& app, const Args& args);
Result<nlohmann::ordered_json> cleanup_tool_backup_command(App& app, const Args& args);
Result<nlohmann::ordered_json> cleanup_all_backups_command(App& app, const Args& args);
Result<nlohmann::ordered_json> cleanup_bin_tools_command(App& app, const Args& args);

}  // namespace quorvex
