#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace quorvex::platform {

// A started program: its process id (also its process group's id) and the reading ends of its
// standard output and error. The caller closes the descriptors and reaps the process.
struct ChildProcess {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` (a full path) with `args` from an argument list, never through a shell: in a
// process group of its own so that a kill reaches everything it starts, standard input from
// /dev/null, no other inherited descriptor, default signal handling, and the host's environment
// with `env` laid over it. Failures answer the cause text alone.
Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env);

}  // namespace quorvex::platform
