#pragma once

#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"
#include "platform/file_manager.h"

namespace quorvex {

// Opens a file or folder with its default program; answers once the opener has started.
Status open_path(const std::string& path, platform::FileManager& file_manager);
Status open_path(const std::string& path);

// Reveals a path in the file manager: a file with its folder opened and the file selected, a
// folder opened itself, a path that no longer exists by opening the folder it was in.
Status show_in_folder(const std::string& path, platform::FileManager& file_manager);
Status show_in_folder(const std::string& path);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> open_path_command(App& app, const Args& args);
Result<nlohmann::ordered_json> show_in_folder_command(App& app, const Args& args);

}  // namespace quorvex
