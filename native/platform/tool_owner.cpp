#include "platform/tool_owner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "platform/child_process.h"
#include "platform/process_list.h"

extern char** environ;

namespace quorvex::platform {

namespace {

std::string& owner_mark() {
  static std::string mark;
  return mark;
}

// The starts of tools being held, and the wait for none.
struct StartHold {
  std::mutex mutex;
  std::condition_variable released;
  int holds = 0;
};

StartHold& start_hold() {
  static StartHold& hold = *new StartHold;
  return hold;
}

// A process's environment is far below this; a larger one is not one of ours.
constexpr std::size_t kMaxEnvironmentBytes = 4 * 1024 * 1024;

// The mark in the environment the process `pid` started with, or none (no mark, another user's
// process, one that has gone).
std::optional<std::string> mark_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string environment;
  char buffer[65536];
  for (ssize_t got; (got = read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || environment.size() + static_cast<size_t>(got) > kMaxEnvironmentBytes)
      return std::nullopt;
    environment.append(buffer, static_cast<size_t>(got));
  }
  const std::string prefix = std::string(kToolOwnerVariable) + "=";
  for (size_t start = 0; start < environment.size();) {
    const size_t end = std::min(environment.find('\0', start), environment.size());
    if (environment.compare(start, prefix.size(), prefix) == 0)
      return environment.substr(start + prefix.size(), end - start - prefix.size());
    start = end + 1;
  }
  return std::nullopt;
}

// Called directly: the C library's own declarations lack C linkage in this release.
int open_process(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void signal_process(int process, int signal) {
  syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0);
}

// Waits until every process has ended or `deadline` has passed; answers those still running.
std::vector<UniqueFd> wait_for_end(std::vector<UniqueFd> processes,
                                   std::chrono::steady_clock::time_point deadline) {
  while (!processes.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> polled;
    for (const UniqueFd& process : processes) polled.push_back({process.get(), POLLIN, 0});
    if (poll(polled.data(), polled.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    std::vector<UniqueFd> running;
    for (size_t i = 0; i < processes.size(); ++i)
      if (polled[i].revents == 0) running.push_back(std::move(processes[i]));
    processes = std::move(running);
  }
  return processes;
}

struct Mark {
  pid_t owner = 0;
  unsigned long long start_time = 0;
  std::optional<long> session;  // none in the marks of earlier versions
  std::string data_folder;
};

// "<owner>:<start time>:<session>:<data folder>", or without the session as earlier versions
// wrote it: the folder is a full path, so a number after the start time can only be the session.
std::optional<Mark> parse_mark(const std::string& text) {
  Mark mark;
  int read = 0;
  if (std::sscanf(text.c_str(), "%d:%llu:%n", &mark.owner, &mark.start_time, &read) != 2 ||
      read == 0)
    return std::nullopt;
  long session = 0;
  int session_end = 0;
  if (std::sscanf(text.c_str() + read, "%ld:%n", &session, &session_end) == 1 && session_end > 0) {
    mark.session = session;
    read += session_end;
  }
  mark.data_folder = text.substr(static_cast<size_t>(read));
  return mark;
}

bool runs_still(const Mark& mark) {
  const auto stat = process_stat(mark.owner);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->start_time == mark.start_time;
}

// Whose a process may be: the owner's key of one that may be a tool's (its mark, or any one key
// for the groups an owner ends itself), or none.
using OwnerKey = std::function<std::optional<std::string>(pid_t, const ProcessStat&)>;

// Whether the group leader `leader`, keyed `key`, is a tool an owner started: the owner starts
// each in a group of its own inside the owner's session. A program that called setsid leads a
// session of its own instead, as does everything of a daemon's double fork.
bool started_as_tool(pid_t leader, const ProcessStat& stat, const std::string& key) {
  if (stat.session == leader) return false;
  const auto mark = parse_mark(key);
  return !mark || !mark->session || *mark->session == stat.session;
}

// The processes one end of tools reaches, look by look: what runs under a tool that an owner of
// the same key started, and never a program that a tool's command had detached by the first look
// (a player or an upload started by "--exec" with "&", nohup or setsid), which is the user's.
// A later look also takes what the end itself cut off from its tool (an ffmpeg whose yt-dlp ended
// first) and what began meanwhile in a tool's group.
class ToolProcesses {
 public:
  explicit ToolProcesses(OwnerKey key) : key_(std::move(key)) {}

  // Descriptors of the processes this look takes. A descriptor names one process for good, so
  // what is read again once it is open is that process's own, never that of a process that took
  // over a freed id in between.
  std::vector<UniqueFd> look() {
    std::vector<std::pair<pid_t, long>> taken, others;
    for (const pid_t pid : process_ids()) {
      if (pid == getpid()) continue;
      const auto stat = process_stat(pid);
      // A zombie has ended already: nothing is left to ask.
      if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
      const auto key = key_(pid, *stat);
      if (!key) continue;
      if (under_tool(pid, *stat, *key)) {
        groups_.insert(stat->process_group);
        taken.emplace_back(pid, stat->process_group);
      } else {
        others.emplace_back(pid, stat->process_group);
      }
    }
    for (const auto& [pid, group] : others) {
      if (!groups_.count(group)) continue;
      if (first_look_)
        detached_.insert(pid);
      else if (!detached_.count(pid))
        taken.emplace_back(pid, group);
    }
    first_look_ = false;
    std::vector<UniqueFd> found;
    for (const auto& [pid, group] : taken) {
      UniqueFd process(open_process(pid));
      const auto stat = process_stat(pid);
      if (process.get() >= 0 && stat && stat->process_group == group && key_(pid, *stat))
        found.push_back(std::move(process));
    }
    return found;
  }

 private:
  bool under_tool(pid_t pid, const ProcessStat& stat, const std::string& key) const {
    const auto leader_pid = static_cast<pid_t>(stat.process_group);
    const auto leader = process_stat(leader_pid);
    return leader && key_(leader_pid, *leader) == key &&
           started_as_tool(leader_pid, *leader, key) && runs_under_group_leader(pid);
  }

  OwnerKey key_;
  bool first_look_ = true;
  std::set<long> groups_;
  std::set<pid_t> detached_;
};

// Ends the tools `key` picks as a pause ends a tool: all asked at once, one grace time for all,
// then killed. What they start meanwhile runs under them, so a look or two more finds it; it has
// what is left of the one grace time, as it would have had in the group asked at once.
std::size_t end_tools(OwnerKey key) {
  constexpr int kLooks = 3;
  constexpr auto kKilledEndBound = std::chrono::seconds(5);
  ToolProcesses tools(std::move(key));
  std::size_t ended = 0;
  const auto grace_end = std::chrono::steady_clock::now() + kEndGraceTime;
  for (int look = 0; look < kLooks; ++look) {
    std::vector<UniqueFd> processes = tools.look();
    if (processes.empty()) break;
    ended += processes.size();
    for (const UniqueFd& process : processes) signal_process(process.get(), SIGTERM);
    processes = wait_for_end(std::move(processes), grace_end);
    for (const UniqueFd& process : processes) signal_process(process.get(), SIGKILL);
    wait_for_end(std::move(processes), std::chrono::steady_clock::now() + kKilledEndBound);
  }
  return ended;
}

// The key of a process whose mark `wanted` picks.
OwnerKey marked(std::function<bool(const std::string&)> wanted) {
  return [wanted = std::move(wanted)](pid_t pid, const ProcessStat&) {
    auto mark = mark_of(pid);
    return mark && wanted(*mark) ? mark : std::nullopt;
  };
}

// Starts the guard with the reading end of the owner's pipe as its descriptor 3 and nothing else
// of the app's: no terminal, no pipe a test reads to its end. It runs in a group of its own, so a
// Ctrl+C in the terminal, which ends the app's group, leaves it to do its work.
void start_guard(const std::string& program, const std::string& mark) {
  int ends[2];
  if (access(program.c_str(), X_OK) != 0 || pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int standard : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, standard, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[0], kToolGuardOwnerFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kToolGuardOwnerFd + 1);
  posix_spawnattr_t attributes;
  init_own_group_attributes(attributes);
  std::string argv0 = program, argv1 = mark;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t guard = 0;
  const int error = posix_spawn(&guard, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[0]);
  // Without a guard, the next start still ends what this instance leaves. With one, the writing
  // end stays open for as long as this process lives: its closing is the guard's cue. It closes
  // on exec, so no program started here holds it.
  if (error != 0) close(ends[1]);
}

}  // namespace

const std::string& tool_owner_mark() { return owner_mark(); }

void own_tools(const std::string& data_folder, const std::string& guard_program) {
  const auto self = process_stat(getpid());
  if (!self) return;
  std::error_code error;
  // Written as the file system names it, so that two spellings of one folder are one.
  std::string folder = std::filesystem::weakly_canonical(data_folder, error).string();
  if (error) folder = data_folder;
  owner_mark() = fmt::format("{}:{}:{}:{}", getpid(), self->start_time, self->session, folder);
  start_guard(guard_program, owner_mark());
  hold_tool_starts();
  try {
    std::thread([folder] {
      end_tools_of_ended_owners(folder);
      release_tool_starts();
    }).detach();
  } catch (const std::system_error&) {
    end_tools_of_ended_owners(folder);
    release_tool_starts();
  }
}

void guard_tools(int owner_end, const std::string& mark) {
  // A hang-up or an interrupt is the end of the app's session or terminal: the guard is needed
  // most then, and ends on its own once its work is done.
  for (const int ignored : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) signal(ignored, SIG_IGN);
  for (char byte;;) {
    const ssize_t got = read(owner_end, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  end_tools(marked([&](const std::string& found) { return found == mark; }));
}

void hold_tool_starts() {
  std::lock_guard lock(start_hold().mutex);
  ++start_hold().holds;
}

void release_tool_starts() {
  {
    std::lock_guard lock(start_hold().mutex);
    --start_hold().holds;
  }
  start_hold().released.notify_all();
}

void wait_until_tools_may_start() {
  std::unique_lock lock(start_hold().mutex);
  start_hold().released.wait(lock, [] { return start_hold().holds == 0; });
}

std::size_t end_tools_of_ended_owners(const std::string& data_folder) {
  return end_tools(marked([&](const std::string& text) {
    const auto mark = parse_mark(text);
    return mark && mark->data_folder == data_folder && !runs_still(*mark);
  }));
}

std::size_t end_tool_groups(const std::vector<pid_t>& groups) {
  if (groups.empty()) return 0;
  const std::set<long> started(groups.begin(), groups.end());
  return end_tools([&](pid_t, const ProcessStat& stat) -> std::optional<std::string> {
    if (!started.count(stat.process_group)) return std::nullopt;
    return std::string();
  });
}

}  // namespace quorvex::platform
