#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorvex::platform {

// The desktop file id under which the program is known to the desktop: the package's entry, its
// autostart entry, and its notification identity once the package is installed.
inline constexpr char kDesktopFileId[] = "com.tivon.quorvex.desktop";

// The id of the entry a program that is not installed from the package writes for itself in the
// user's applications folder, as its notification identity and the handler of its links. Never
// the package's id: an entry of the user's under that id hides the package's entry, its place in
// the menu and its links, even before the installed program has ever run.
inline constexpr char kOwnDesktopFileId[] = "com.tivon.quorvex.local.desktop";

// $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_CACHE_HOME, or their defaults under the home folder.
// Read on every call (GLib caches its own answers for the life of the process); a relative value is
// invalid by the base-directory rules and counts as unset.
std::string xdg_config_home();
std::string xdg_data_home();
std::string xdg_cache_home();
// $XDG_DATA_DIRS, or its default.
std::vector<std::string> xdg_data_dirs();

// The absolute path of the running executable.
Result<std::string> running_executable_path();

// The value of an Exec key that runs exactly `argv`: arguments quoted where the desktop-entry
// rules require it, '%' doubled so no argument reads as a field code, then escaped as a string
// value.
std::string desktop_exec_value(const std::vector<std::string>& argv);
// A value of a string key, escaped (backslash, line breaks, tabs).
std::string desktop_string_value(std::string_view text);

// Writes a "[Desktop Entry]" file with the given keys (values already escaped), creating its
// folder, so readers see either the old file or the new one in full. Answers whether the file
// changed: one that already says this is left alone.
Result<bool> write_desktop_entry(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace quorvex::platform
