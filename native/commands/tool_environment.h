#pragma once

// The tool folder on the user's PATH, and clearing yt-dlp's cache folders.

#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "config/app_paths.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

Result<std::string> add_to_user_path();
Result<std::string> add_to_user_path(const AppPaths& paths);

// Removes a folder with everything in it; answers whether there was one. A file at the path is a
// failure, not something to delete.
Result<bool> remove_dir_if_exists(const std::string& path);

// Removes the app's own yt-dlp cache (created again, empty) and yt-dlp's default cache under
// $XDG_CACHE_HOME, and names the ones it removed.
Result<std::string> clear_ytdlp_cache();

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> add_to_user_path_command(App& app, const Args& args);
Result<nlohmann::ordered_json> clear_ytdlp_cache_command(App& app, const Args& args);

}  // namespace quorvex
