#pragma once

#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Registers the launch-at-sign-in service with the arguments a sign-in start carries; the entry
// itself is only written by set_autostart_enabled.
Status register_autostart_service(const std::vector<std::string>& launch_args);
Result<bool> is_autostart_enabled();
Status set_autostart_enabled(bool enabled);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> is_autostart_enabled_command(App& app, const Args& args);
Result<nlohmann::ordered_json> set_autostart_enabled_command(App& app, const Args& args);

}  // namespace quorvex
