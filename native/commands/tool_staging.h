#pragma once

// Copies a tool executable the user picked into the bin folder under the tool's name.

#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Stages `source` as the tool's primary executable (mode 0755, the previous one kept as its
// backup) and answers the staged path. A copy that does not answer its version question (exit 0
// with some output) is refused and nothing is replaced. For "ffmpeg" an "ffprobe" beside the source
// goes along through the same ".new" and backup steps, so a rollback restores the pair.
Result<std::string> stage_manual_tool(const std::string& tool, const std::string& source);

// Bridge body: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> stage_manual_tool_command(App& app, const Args& args);

}  // namespace quorvex
