#pragma once

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> read_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> write_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> rename_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> delete_file_command(App& app, const Args& args);

}  // namespace quorvex
