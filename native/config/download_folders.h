#pragma once

#include <string>
#include <vector>

#include "config/access_grant.h"

namespace quorvex {

// The download folders named in the saved state: the settings' default folder, every job's own
// folder and that of every history entry, absolute paths only, each once, in that order. Files the
// app cannot read, or that are too large, too deeply nested or of another shape, add nothing.
std::vector<std::string> download_folders_in_state(const std::string& state_dir);

// Makes every download folder of the saved state reachable, with what lies in it, like a folder
// picked in a dialog. Files downloaded in an earlier run must stay visible (existence checks,
// reveal, copy) even where the folder lies outside the default scopes.
void allow_saved_download_folders(RuntimeScopes& scopes, const std::string& state_dir);

}  // namespace quorvex
