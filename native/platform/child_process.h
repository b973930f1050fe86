#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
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
// with `env` laid over it. With `memory_limit_bytes`, the program's writable memory is bounded
// by it (see kToolMemoryLimitBytes). With `working_folder`, the program runs in that folder, which
// must be a real folder: a link at its name is refused rather than followed, since a download's
// tools must never write into a folder someone put a link in place of. Failures answer the cause
// text alone.
//
// A program that ends with the app (every tool) carries the app's mark in its environment and
// waits until the tools of a run being taken over have ended (platform/tool_owner.h); the
// application's new version, which goes on once this copy has gone, carries none.
enum class ChildLife { EndsWithApp, OutlivesApp };
Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 std::optional<std::uint64_t> memory_limit_bytes = std::nullopt,
                                 const std::string& working_folder = {},
                                 ChildLife life = ChildLife::EndsWithApp);

// The most writable memory (heap and private mappings, the kernel's RLIMIT_DATA) a tool started
// for the app may hold. A page or a stream without end makes yt-dlp read it into memory until the
// kernel's OOM killer ends something, perhaps the desktop session; at the bound the tool's
// allocations fail and it ends on its own. What a tool starts (yt-dlp's ffmpeg, aria2c, deno)
// inherits the bound. Measured peaks on 8 cores: yt-dlp about 100 MiB for a probe or a download
// with merge; ffmpeg 1.1 GiB encoding 1080p and 3.7 GiB encoding 2160p with x264, which grows with
// the number of cores, hence its own, higher bound.
constexpr std::uint64_t kToolMemoryLimitBytes = 4ull * 1024 * 1024 * 1024;
constexpr std::uint64_t kFfmpegMemoryLimitBytes = 16ull * 1024 * 1024 * 1024;

// The bound for the tool at `program` by its file name: ffmpeg's for ffmpeg and ffprobe, the
// tools' one for the rest. A test sets a smaller one for every tool with the environment
// variable QUORVEX_TOOL_MEMORY_LIMIT_MIB, so that reaching it takes moments.
std::uint64_t tool_memory_limit(std::string_view program);

// Whether a tool that ended with `wait_status`, having held at most `peak_bytes` at once (its
// peak resident size), ended at its bound of `limit_bytes`: it failed, and it had come at least
// halfway to the bound (a refused allocation ends a growth up to the bound, or asks for as much
// again as is held), which no tool's ordinary failure comes near, and beyond the host's own peak.
bool ended_at_memory_limit(int wait_status, std::uint64_t peak_bytes, std::uint64_t limit_bytes);

// The line that says so, for the tool's error output: "yt-dlp used more than 4096 MiB of memory
// and was stopped".
std::string memory_limit_text(std::string_view program, std::uint64_t limit_bytes);

// Prepares `attributes` (the caller destroys them) for a program started in a process group of its
// own, with no signal blocked and every signal's handling at its default: a signal the host
// ignores (SIGPIPE) would otherwise stay ignored in the program. Inline, so the guard
// (platform/tool_owner.h) has it without the rest of this module.
inline void init_own_group_attributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
}

// What a program run to completion left.
struct ChildRun {
  bool timed_out = false;  // the bound passed and the whole process group was killed
  int wait_status = 0;
  std::uint64_t peak_memory_bytes = 0;  // the peak resident size
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The most output of each stream run_child holds: far above real output (yt-dlp's JSON of a long
// playlist is a few MiB), and low enough that a runaway program cannot exhaust the memory of the
// host and the page.
constexpr std::size_t kMaxChildOutputBytes = 32 * 1024 * 1024;

// Starts `program` like `spawn_child` and collects both outputs until it ends; output past
// kMaxChildOutputBytes ends the program and fails the run with "output larger than 32 MiB". A bound
// of none or 0 ms means none; bounds beyond a century count as none. Failures answer the cause text
// alone.
Result<ChildRun> run_child(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           std::optional<std::uint64_t> timeout_ms,
                           std::optional<std::uint64_t> memory_limit_bytes = std::nullopt);

// Waits for `pid` to end and answers its wait status; with `peak_memory_bytes`, also the most
// memory it held at once (its peak resident size).
int reap_child(pid_t pid, std::uint64_t* peak_memory_bytes = nullptr);

// The peak resident size a wait reported, in bytes.
std::uint64_t peak_memory_of(const ::rusage& usage);

// Kills the process group `group` (every process a started program began as well) and reaps `pid`.
void kill_group_and_reap(pid_t group, pid_t pid);

// How long a started program asked to end may take to leave with its work kept: aria2c saves its
// control file only when it ends on SIGTERM, which on a busy machine takes moments, and ffmpeg
// writes its trailer. A program that ignores the request is killed once the time is up.
inline constexpr std::chrono::milliseconds kEndGraceTime{5000};

// Whether a process of the group `group` still runs; a zombie does not.
bool group_has_running_process(pid_t group);

// Ends started programs so that they keep what they have done: asks each of `groups`' leaders,
// and everything that still runs under it, to end (SIGTERM), all at once, and kills what is left
// of them when kEndGraceTime is up, one deadline for all. A program that a started one detached
// (a player that "--exec" left running with "&") is the user's and stays, though it may keep the
// group. Answers as soon as all that was asked has gone. The groups' leaders must not be reaped
// before this returns, so that no group's id can name another group meanwhile.
void end_groups(const std::vector<pid_t>& groups);

// Ends one started program with end_groups and reaps `pid`.
void end_group_and_reap(pid_t group, pid_t pid);

// Cuts a stream into lines, each handed on with its line feed. A line longer than the bound is
// never held whole: it is handed on in pieces of that size, or, with `LongLines::LeftOut`, left
// out, and only its length is handed on (to `left_out`) once its end has come.
class LineSplitter {
 public:
  enum class LongLines { InPieces, LeftOut };

  explicit LineSplitter(std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max(),
                        LongLines long_lines = LongLines::InPieces)
      : max_line_bytes_(max_line_bytes), long_lines_(long_lines) {}

  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    feed(bytes, emit, [](std::size_t) {});
  }

  template <class Emit, class LeftOut>
  void feed(std::string_view bytes, Emit&& emit, LeftOut&& left_out) {
    if (skipped_ > 0) {
      const size_t newline = bytes.find('\n');
      if (newline == std::string_view::npos) {
        skipped_ += bytes.size();
        return;
      }
      left_out(skipped_ + newline);
      skipped_ = 0;
      bytes.remove_prefix(newline + 1);
    }
    pending_.append(bytes);
    size_t start = 0;
    for (size_t newline; (newline = pending_.find('\n', start)) != std::string::npos;) {
      emit(std::string_view(pending_).substr(start, newline + 1 - start));
      start = newline + 1;
    }
    pending_.erase(0, start);
    if (long_lines_ == LongLines::InPieces && pending_.size() >= max_line_bytes_) {
      emit(std::string_view(pending_));
      pending_.clear();
    } else if (long_lines_ == LongLines::LeftOut && pending_.size() > max_line_bytes_) {
      skipped_ = pending_.size();
      pending_.clear();
    }
  }

  // Hands on what is left after the last line feed.
  template <class Emit>
  void finish(Emit&& emit) {
    finish(emit, [](std::size_t) {});
  }

  template <class Emit, class LeftOut>
  void finish(Emit&& emit, LeftOut&& left_out) {
    if (skipped_ > 0) left_out(skipped_);
    if (!pending_.empty()) emit(std::string_view(pending_));
    pending_.clear();
    skipped_ = 0;
  }

 private:
  std::size_t max_line_bytes_;
  LongLines long_lines_;
  std::string pending_;
  std::size_t skipped_ = 0;  // bytes of a line being left out so far
};

}  // namespace quorvex::platform
