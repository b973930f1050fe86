#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace quorvex::platform {

// The per-user XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.tivon.quorvex.desktop.
std::string autostart_entry_path();

// Whether the desktop will start the entry at sign-in: it exists and neither hides itself nor
// is switched off (Hidden, X-GNOME-Autostart-enabled). A file the desktop cannot parse starts
// nothing and counts as off; a file that cannot be read at all is a failure.
Result<bool> autostart_entry_enabled(const std::string& path);

// Writes the entry starting `argv` (program path first).
Status write_autostart_entry(const std::string& path, const std::vector<std::string>& argv);
// Removes the entry; a missing one is no failure.
Status remove_autostart_entry(const std::string& path);

}  // namespace quorvex::platform
