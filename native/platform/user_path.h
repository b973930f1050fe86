#pragma once

// The user's own PATH entry for the tool folder: an environment.d file the app owns, read by the
// session manager at sign-in ($XDG_CONFIG_HOME/environment.d/60-quorvex.conf).

#include <string>

#include "core/result.h"

namespace quorvex::platform {

std::string user_path_file();

// The file's content that appends `dir` to PATH, or a failure text when `dir` holds characters
// the environment.d format would interpret ("$", quotes, backslashes, ":" or control characters)
// instead of keeping them as written.
Result<std::string> user_path_entry(const std::string& dir);

enum class UserPathChange { Added, AlreadyPresent };

// Writes the entry for `dir` unless the file already holds exactly that.
Result<UserPathChange> add_to_user_path(const std::string& dir);

}  // namespace quorvex::platform
