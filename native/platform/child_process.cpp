#include "platform/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/process_list.h"
#include "platform/tool_owner.h"

extern char** environ;

namespace quorvex::platform {

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The host's environment with `overrides` laid over it and the owner's `mark`, when given. A mark
// the host itself inherited, or one the overrides name, is never passed on: only this instance's
// own tools may carry its mark, and the next start would end whatever carries a dead one.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides,
                                            const std::string& mark) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (overrides.count(name) || name == kToolOwnerVariable) continue;
    entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides)
    if (name != kToolOwnerVariable) entries.push_back(name + "=" + value);
  if (!mark.empty()) entries.push_back(std::string(kToolOwnerVariable) + "=" + mark);
  return entries;
}

}  // namespace

std::uint64_t tool_memory_limit(std::string_view program) {
  if (const char* set = std::getenv("QUORVEX_TOOL_MEMORY_LIMIT_MIB")) {
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(set, &end, 10);
    if (end != set && *end == '\0' && mib > 0 && mib < (1ull << 40)) return mib * 1024 * 1024;
  }
  const std::string_view name = program.substr(program.find_last_of('/') + 1);
  const bool ffmpeg = name.find("ffmpeg") != std::string_view::npos ||
                      name.find("ffprobe") != std::string_view::npos;
  return ffmpeg ? kFfmpegMemoryLimitBytes : kToolMemoryLimitBytes;
}

bool ended_at_memory_limit(int wait_status, std::uint64_t peak_bytes, std::uint64_t limit_bytes) {
  const bool ended_well = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (ended_well || limit_bytes == 0 || peak_bytes < limit_bytes / 2) return false;
  // Until its exec a spawned child runs in the host's memory, and the kernel counts the host's
  // peak as the child's then: only a peak above the host's own is the tool's.
  ::rusage own{};
  return getrusage(RUSAGE_SELF, &own) == 0 && peak_bytes > peak_memory_of(own);
}

std::string memory_limit_text(std::string_view program, std::uint64_t limit_bytes) {
  const std::string_view name = program.substr(program.find_last_of('/') + 1);
  return fmt::format("{} used more than {} MiB of memory and was stopped", name,
                     limit_bytes / (1024 * 1024));
}

std::uint64_t peak_memory_of(const ::rusage& usage) {
  // Linux counts the peak resident size in KiB.
  return usage.ru_maxrss > 0 ? static_cast<std::uint64_t>(usage.ru_maxrss) * 1024 : 0;
}

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 std::optional<std::uint64_t> memory_limit_bytes,
                                 const std::string& working_folder, ChildLife life) {
  for (const std::string& arg : args)
    if (arg.find('\0') != std::string::npos) return fail("nul byte found in provided data");
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return fail("invalid environment variable: " + utf8_lossy(name));
  }
  UniqueFd folder;
  if (!working_folder.empty()) {
    folder =
        UniqueFd(open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
      const int saved = errno;
      // A link opened without following it fails as ELOOP, anything else at the name as ENOTDIR.
      if (saved == ELOOP || saved == ENOTDIR) return fail("not a folder: " + working_folder);
      return fail(working_folder + ": " + os_error(saved));
    }
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    int saved = errno;
    close(out[0]);
    close(out[1]);
    return fail(os_error(saved));
  }

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  const bool marked = life == ChildLife::EndsWithApp && !tool_owner_mark().empty();
  if (marked) wait_until_tools_may_start();
  std::vector<std::string> env_texts = merged_environment(env, marked ? tool_owner_mark() : "");
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Before the descriptors close: the folder's own is among them.
  if (folder.get() >= 0) posix_spawn_file_actions_addfchdir_np(&actions, folder.get());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  init_own_group_attributes(attributes);

  ChildProcess child;
  int error =
      posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (error != 0) {
    close(out[0]);
    close(err[0]);
    return fail(os_error(error));
  }
  // posix_spawn has no way to set a limit between the fork and the exec, and a fork of this
  // threaded host may run nothing but async-signal-safe calls. The spawn returns only once the
  // program has been executed, before it has done more than load itself, so setting the limit now
  // bounds everything it goes on to allocate and everything it starts.
  if (memory_limit_bytes) {
    const rlimit limit{*memory_limit_bytes, *memory_limit_bytes};
    if (prlimit(child.pid, RLIMIT_DATA, &limit, nullptr) != 0 && errno != ESRCH) {
      const int saved = errno;
      close(out[0]);
      close(err[0]);
      kill_group_and_reap(child.pid, child.pid);
      return fail("could not limit its memory: " + os_error(saved));
    }
  }
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

Result<ChildRun> run_child(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           std::optional<std::uint64_t> timeout_ms,
                           std::optional<std::uint64_t> memory_limit_bytes) {
  using Clock = std::chrono::steady_clock;
  auto spawned = spawn_child(program, args, env, memory_limit_bytes);
  if (!spawned) return spawned.failure();
  const pid_t pid = spawned.value().pid;
  int fds[2] = {spawned.value().stdout_fd, spawned.value().stderr_fd};
  bool reaped = false;
  // Whatever way this ends, the descriptors close and the process group never outlives the call.
  struct Cleanup {
    int* fds;
    pid_t pid;
    bool& reaped;
    ~Cleanup() {
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
      if (!reaped) kill_group_and_reap(pid, pid);
    }
  } cleanup{fds, pid, reaped};

  constexpr std::uint64_t kLongestBoundMs = 100ull * 365 * 24 * 3600 * 1000;
  std::optional<Clock::time_point> deadline;
  if (timeout_ms && *timeout_ms > 0 && *timeout_ms <= kLongestBoundMs) {
    deadline = Clock::now() + std::chrono::milliseconds(*timeout_ms);
  }
  const auto remaining_ms = [&]() -> int {
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  };
  const auto timed_out = [&] { return deadline && Clock::now() >= *deadline; };

  ChildRun run;
  std::string* outputs[2] = {&run.stdout_bytes, &run.stderr_bytes};
  char buffer[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (timed_out()) {
      run.timed_out = true;
      return run;
    }
    pollfd polled[2];
    for (int i = 0; i < 2; ++i) polled[i] = {fds[i], POLLIN, 0};
    const int ready = poll(polled, 2, remaining_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(os_error(errno));
      if (got == 0) {
        close(fds[i]);
        fds[i] = -1;
      } else if (outputs[i]->size() + static_cast<size_t>(got) > kMaxChildOutputBytes) {
        return fail(fmt::format("output larger than {} MiB", kMaxChildOutputBytes / (1024 * 1024)));
      } else {
        outputs[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  for (;;) {
    ::rusage usage{};
    const pid_t result = wait4(pid, &run.wait_status, WNOHANG, &usage);
    if (result == pid) {
      run.peak_memory_bytes = peak_memory_of(usage);
      break;
    }
    if (result < 0 && errno != EINTR) return fail(os_error(errno));
    if (timed_out()) {
      run.timed_out = true;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reaped = true;
  return run;
}

int reap_child(pid_t pid, std::uint64_t* peak_memory_bytes) {
  int status = 0;
  ::rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (peak_memory_bytes) *peak_memory_bytes = peak_memory_of(usage);
  return status;
}

void kill_group_and_reap(pid_t group, pid_t pid) {
  killpg(group, SIGKILL);
  reap_child(pid);
}

bool group_has_running_process(pid_t group) {
  // The kernel answers a signal to a group as long as it holds a zombie, and a group's leader
  // stays one until it is reaped: only the process list tells who still runs.
  for (const pid_t pid : process_ids()) {
    const auto stat = process_stat(pid);
    if (stat && stat->process_group == group && stat->state != 'Z' && stat->state != 'X')
      return true;
  }
  return false;
}

void end_groups(const std::vector<pid_t>& groups) { end_tool_groups(groups); }

void end_group_and_reap(pid_t group, pid_t pid) {
  end_groups({group});
  reap_child(pid);
}

}  // namespace quorvex::platform
