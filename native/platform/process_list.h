#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace quorvex::platform {

// What the process list holds of a process: its state (Z for a zombie, X for one being reaped),
// its parent, its process group and its start time, in clock ticks after the boot, which with the
// process id names one process for good.
struct ProcessStat {
  char state = 0;
  long parent = 0;
  long process_group = 0;
  unsigned long long start_time = 0;
};

// The entry of `pid`, or none when there is no such process.
std::optional<ProcessStat> process_stat(pid_t pid);

// The id of every process there is now.
std::vector<pid_t> process_ids();

}  // namespace quorvex::platform
