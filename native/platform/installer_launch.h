#pragma once

// Handing a downloaded update to the desktop: the program that opens its kind of file, or the
// file itself as a program once this process has ended.

#include <string>

#include "core/result.h"

namespace quorvex::platform {

// Opens `path` with the program the desktop has chosen for its content type and answers once
// that program has been started. Fails, starting nothing, when the desktop has none.
Status open_with_default_program(const std::string& path);

// Starts the executable at `path` as soon as this process has ended, detached from it and
// holding none of its files: a new instance of this program started any earlier would only hand
// over to this one. Fails, arming nothing, when the file cannot be run.
Status start_when_this_process_ends(const std::string& path);

}  // namespace quorvex::platform
