#pragma once

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> resolve_app_paths_command(App& app, const Args& args);

}  // namespace quorvex
