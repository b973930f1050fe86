#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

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

// What a program run to completion left.
struct ChildRun {
  bool timed_out = false;  // the bound passed and the whole process group was killed
  int wait_status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts `program` like `spawn_child` and collects both outputs until it ends. A bound of none or
// 0 ms means none; bounds beyond a century count as none. Failures answer the cause text alone.
Result<ChildRun> run_child(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           std::optional<std::uint64_t> timeout_ms);

// Waits for `pid` to end and answers its wait status.
int reap_child(pid_t pid);

// Kills the process group `group` (every process a started program began as well) and reaps `pid`.
void kill_group_and_reap(pid_t group, pid_t pid);

// Cuts a stream into lines, each handed on with its line feed. A line longer than the bound is
// handed on in pieces of that size rather than held without end.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max())
      : max_line_bytes_(max_line_bytes) {}

  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    pending_.append(bytes);
    size_t start = 0;
    for (size_t newline; (newline = pending_.find('\n', start)) != std::string::npos;) {
      emit(std::string_view(pending_).substr(start, newline + 1 - start));
      start = newline + 1;
    }
    pending_.erase(0, start);
    if (pending_.size() >= max_line_bytes_) {
      emit(std::string_view(pending_));
      pending_.clear();
    }
  }

  // Hands on what is left after the last line feed.
  template <class Emit>
  void finish(Emit&& emit) {
    if (!pending_.empty()) emit(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::size_t max_line_bytes_;
  std::string pending_;
};

}  // namespace quorvex::platform
