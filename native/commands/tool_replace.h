#pragma once

// The one way a managed tool's executable changes: the new copy is written beside the target as
// "{name}.new", then takes the target's place while the previous file stays as "{name}.old".

#include <sys/types.h>

#include <string>

#include "core/result.h"

namespace quorvex {

// "{target}.new" in the target's folder, or "Invalid target path: {target}" when the target has
// no usable last component (none, ".", "..", or a name that is not UTF-8).
Result<std::string> new_file_path(const std::string& target);

// Moves the existing target to "{target}.old" (replacing an earlier backup) and `new_file` into
// the target's place, falling back to a copy when the rename fails. When the new file cannot
// take the target's place at all, the backup is moved back before the failure is answered.
Status replace_file_with_backup(const std::string& target, const std::string& new_file);

// Copies the regular file `from` to `to` (created or truncated, never through a link at `to`)
// with the given mode, and flushes it to disk. Answers the errno of the first failing step.
int copy_file_contents(const std::string& from, const std::string& to, mode_t mode);

// Whether something is at `path`, links followed: what the replacement steps call existing.
bool path_exists(const std::string& path);

}  // namespace quorvex
