#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace quorvex::platform {

// What the process list holds of a process: its state (Z for a zombie, X for one being reaped),
// its parent, its process group, its session and its start time, in clock ticks after the boot,
// which with the process id names one process for good.
struct ProcessStat {
  char state = 0;
  long parent = 0;
  long process_group = 0;
  long session = 0;
  unsigned long long start_time = 0;
};

// The entry of `pid`, or none when there is no such process.
std::optional<ProcessStat> process_stat(pid_t pid);

// The id of every process there is now.
std::vector<pid_t> process_ids();

// Whether `pid` still runs under the leader of its process group: it is the leader, or each of its
// parents up to the leader is in that group too. A program that a command in the group detached
// is no longer under it, though it may keep the group: one started in the background by a shell
// that has since ended, or by a daemon's double fork, has lost its parents to the system, and one
// that called setsid has left the group.
bool runs_under_group_leader(pid_t pid);

}  // namespace quorvex::platform
