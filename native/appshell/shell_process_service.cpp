// The shell service: programs the call's scopes name, started with their output streamed as
// events ("spawn") or run to completion with their output in the answer ("execute"), and ended
// on request ("kill"), but only those this service started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "appshell/shell_service_call.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "core/worker_pool.h"
#include "platform/child_process.h"
#include "platform/tool_owner.h"

namespace quorvex {

// Programs started through "plugin:shell|spawn" that have not been reaped yet, each with how far
// it is in ending. An entry is removed before its process is reaped, so a signal never reaches a
// recycled process id.
class ShellProcessTable : public std::enable_shared_from_this<ShellProcessTable> {
 public:
  // `outlives_app`: the application's new version, which must go on once this copy has ended.
  void insert(pid_t pid, bool outlives_app) {
    std::lock_guard lock(mutex_);
    running_[pid] = Ending::NotAsked;
    if (outlives_app) outliving_.insert(pid);
  }

  // Asks the program and everything it started to end, once, off the calling thread: the group
  // gets platform::kEndGraceTime to go before what is left of it is killed. False when the
  // program is not one of ours, or no longer.
  bool end_group(pid_t pid) {
    std::lock_guard lock(mutex_);
    const auto entry = running_.find(pid);
    if (entry == running_.end()) return false;
    if (entry->second == Ending::NotAsked) {
      entry->second = Ending::Underway;
      spawn_task([table = shared_from_this(), pid] {
        platform::end_groups({pid});
        table->ended(pid);
      });
    }
    return true;
  }

  // Asks every program still running to end, all at once, and answers once all have gone: one
  // call of the ender gives every group the one grace time before what is left of it is killed.
  // A program whose end was asked for before (a pause) is ending on its own deadline; the answer
  // waits for that too, and nothing here adds a deadline of its own.
  void end_all() {
    std::vector<pid_t> pids;
    {
      std::lock_guard lock(mutex_);
      for (auto& [pid, ending] : running_) {
        if (outliving_.count(pid) || ending != Ending::NotAsked) continue;
        ending = Ending::Underway;
        pids.push_back(pid);
      }
    }
    platform::end_groups(pids);
    for (pid_t pid : pids) ended(pid);
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] {
      return std::none_of(running_.begin(), running_.end(),
                          [](const auto& entry) { return entry.second == Ending::Underway; });
    });
  }

  // Called once the program itself has exited, before it is reaped: a program that was asked to
  // end keeps its group's id until what it started has gone too (or has been killed at the end
  // of the grace time), and only then is it forgotten.
  void finish(pid_t pid) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] {
      const auto entry = running_.find(pid);
      return entry == running_.end() || entry->second != Ending::Underway;
    });
    running_.erase(pid);
    outliving_.erase(pid);
    lock.unlock();
    ended_.notify_all();
  }

 private:
  enum class Ending { NotAsked, Underway, Done };

  void ended(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      const auto entry = running_.find(pid);
      if (entry != running_.end()) entry->second = Ending::Done;
    }
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<pid_t, Ending> running_;
  std::set<pid_t> outliving_;
};

void ShellServices::end_processes(const std::function<void()>& end_others) {
  std::thread others(end_others);
  processes_->end_all();
  others.join();
}

void ShellServices::end_processes_before_tools_start(std::function<void()> end_others) {
  platform::hold_tool_starts();
  try {
    std::thread([this, end_others = std::move(end_others)] {
      end_processes(end_others);
      platform::release_tool_starts();
    }).detach();
  } catch (const std::system_error&) {
    platform::release_tool_starts();
  }
}

namespace shell_service {

namespace {

// A long line is handed on in pieces of this size rather than held without bound.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr int kExitPollMs = 40;

struct ProgramRequest {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool raw = false;
  std::string working_folder;
};

Result<ProgramRequest> program_request(ServiceCall& call) {
  TRY_ASSIGN(name, call.read.text("program"));
  TRY_ASSIGN(args, call.read.texts("args", false));
  TRY_ASSIGN(program,
             program_for_name(call.granted.command_scopes, name, call.services.variables()));
  ProgramRequest request{program, std::move(args), {}, false, {}};
  if (const json* options = call.read.find("options")) {
    if (!options->is_object()) return call.read.problem("options", "expected an object");
    TRY_ASSIGN(env, call.read.text_map(options->value("env", json()), "options.env"));
    request.env = std::move(env);
    json encoding = options->value("encoding", json());
    if (!encoding.is_null() && !encoding.is_string())
      return call.read.problem("options.encoding", "expected a text");
    request.raw = encoding == "raw";
    json cwd = options->value("cwd", json());
    if (!cwd.is_null() && !cwd.is_string())
      return call.read.problem("options.cwd", "expected a text");
    if (cwd.is_string()) request.working_folder = cwd.get<std::string>();
  }
  // A bare name is looked up on PATH here, so the program that runs is the one that was asked
  // for and not whatever the working folder holds.
  if (request.program.find('/') == std::string::npos) {
    const char* search = std::getenv("PATH");
    auto found = find_executable_on_path(request.program, search ? search : "");
    if (!found) return fail("Failed to spawn " + name + ": program not found");
    request.program = *found;
  }
  return request;
}

struct ExitStatus {
  json code;
  json signal;
};

ExitStatus exit_status_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), nullptr};
  if (WIFSIGNALED(status)) return {nullptr, WTERMSIG(status)};
  return {nullptr, nullptr};
}

// Feeds everything the child writes to `sink` (0 stdout, 1 stderr) until the child has exited,
// then takes what is left in the pipes without waiting for descendants that still hold them.
// Before reaping, and before the pipes close, `before_reap` runs, so the process table can wait
// for the rest of an ending group and drop the id while it is still ours. Answers the wait
// status, and the child's peak resident size in `peak_bytes`.
int pump_until_exit(const platform::ChildProcess& child,
                    const std::function<void(int, std::string_view)>& sink,
                    const std::function<void()>& before_reap, std::uint64_t& peak_bytes) {
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  bool open[2] = {true, true};
  // A process descriptor wakes the poll at the exit itself, so a long run with sparse output
  // costs no wake-up every few milliseconds; without one, the exit is looked for on a timer.
  // Called directly: the C library's own declaration lacks C linkage in this release.
  int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  auto drain = [&](int i) {
    while (open[i]) {
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sink(i, std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0) {
        open[i] = false;
      } else if (errno != EINTR) {
        if (errno != EAGAIN) open[i] = false;
        return;
      }
    }
  };
  for (;;) {
    pollfd polled[3];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (open[i]) polled[count++] = {fds[i], POLLIN, 0};
    const nfds_t exit_slot = count;
    if (exit_fd >= 0) polled[count++] = {exit_fd, POLLIN, 0};
    if (count)
      poll(polled, count, exit_fd >= 0 ? -1 : kExitPollMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
    for (int i = 0; i < 2; ++i) drain(i);
    siginfo_t info{};
    if (waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid)
      break;
    // A descriptor that reports an exit the wait cannot see would spin the loop: back to the
    // timer then.
    if (exit_fd >= 0 && polled[exit_slot].revents) {
      close(exit_fd);
      exit_fd = -1;
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  for (int i = 0; i < 2; ++i) drain(i);
  // What the program started may still be ending, and must not die writing into a closed pipe.
  before_reap();
  for (int i = 0; i < 2; ++i) drain(i);
  close(fds[0]);
  close(fds[1]);
  return platform::reap_child(child.pid, &peak_bytes);
}

// The line a program's error output gets when it ended at its memory bound, or none.
std::optional<std::string> memory_limit_line(const std::string& program, int status,
                                             std::uint64_t peak_bytes,
                                             std::optional<std::uint64_t> limit) {
  if (!limit || !platform::ended_at_memory_limit(status, peak_bytes, *limit)) return std::nullopt;
  return platform::memory_limit_text(program, *limit) + "\n";
}

// The bound of a started program: a tool's, except for the application's new version, which is
// this application again. Bounded like a tool, its web view cannot start (WebKit maps more than
// a tool's bound), so the new version would take over from this one and show no window at all.
std::optional<std::uint64_t> spawn_memory_limit(const std::string& name,
                                                const std::string& program) {
  if (name == kAppUpdateProgram) return std::nullopt;
  return platform::tool_memory_limit(program);
}

json data_of(std::string_view bytes, bool raw) {
  if (!raw) return utf8_lossy(bytes);
  json list = json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

}  // namespace

std::shared_ptr<ShellProcessTable> make_shell_process_table() {
  return std::make_shared<ShellProcessTable>();
}

void shell_spawn(ServiceCall& call, Responder respond) {
  auto request = program_request(call);
  if (!request) return respond(request.failure());
  const json* channel = call.read.find("channel");
  if (!channel || !(channel->is_string() || channel->is_number()))
    return respond(call.read.problem("channel", "expected a text or a number"));

  const std::string program = request.value().program;
  const std::string name = call.read.text("program").value();
  const auto memory_limit = spawn_memory_limit(name, program);
  const bool outlives_app = name == kAppUpdateProgram;
  auto child = platform::spawn_child(
      program, request.value().args, request.value().env, memory_limit,
      request.value().working_folder,
      outlives_app ? platform::ChildLife::OutlivesApp : platform::ChildLife::EndsWithApp);
  if (!child) return respond(fail("Failed to spawn " + name + ": " + child.error()));
  const pid_t pid = child.value().pid;
  auto table = call.services.processes();
  table->insert(pid, outlives_app);

  App& app = call.app;
  bool raw = request.value().raw;
  auto pump = [&app, table, child = child.value(), channel = *channel, raw, program, memory_limit] {
    auto event = [&](const char* kind, json data) {
      app.emit(kShellProcessEvent,
               {{"channel", channel}, {"pid", child.pid}, {"event", kind}, {"data", data}});
    };
    // One "data" event a line, each with its line end.
    platform::LineSplitter lines[2] = {platform::LineSplitter(kMaxLineBytes),
                                       platform::LineSplitter(kMaxLineBytes)};
    const char* kinds[2] = {"stdout", "stderr"};
    auto sink = [&](int stream, std::string_view bytes) {
      if (raw) return event(kinds[stream], data_of(bytes, true));
      lines[stream].feed(
          bytes, [&](std::string_view line) { event(kinds[stream], data_of(line, false)); });
    };
    std::uint64_t peak_bytes = 0;
    int status = pump_until_exit(
        child, sink, [&] { table->finish(child.pid); }, peak_bytes);
    for (int stream = 0; stream < 2; ++stream)
      lines[stream].finish(
          [&](std::string_view line) { event(kinds[stream], data_of(line, false)); });
    if (auto line = memory_limit_line(program, status, peak_bytes, memory_limit))
      event("stderr", data_of(*line, raw));
    ExitStatus exit = exit_status_of(status);
    app.emit(kShellProcessEvent, {{"channel", channel},
                                  {"pid", child.pid},
                                  {"event", "close"},
                                  {"code", exit.code},
                                  {"signal", exit.signal}});
  };
  try {
    std::thread(std::move(pump)).detach();
  } catch (const std::system_error& error) {
    // Nobody would read its output or reap it: end the program rather than leave it running.
    table->finish(pid);
    close(child.value().stdout_fd);
    close(child.value().stderr_fd);
    platform::kill_group_and_reap(pid, pid);
    return respond(fail("Failed to spawn " + name + ": " + error.what()));
  }
  respond(json(pid));
}

void shell_execute(ServiceCall& call, Responder respond) {
  auto request = program_request(call);
  if (!request) return respond(request.failure());
  std::string name = call.read.text("program").value();
  // A program run to completion may take minutes: it waits in the lane of tool runs.
  constexpr Lane lane = Lane::ToolRuns;
  spawn_task(lane, [request = std::move(request).value(), name, respond = std::move(respond)] {
    const std::uint64_t memory_limit = platform::tool_memory_limit(request.program);
    auto child = platform::spawn_child(request.program, request.args, request.env, memory_limit,
                                       request.working_folder);
    if (!child) {
      Failure failure = fail("Failed to spawn " + name + ": " + child.error());
      return run_on_main_thread([respond, failure] { respond(failure); });
    }
    // The whole output is held for the answer, so it has the bound of the host's own runs; past
    // it the program is ended rather than read on.
    std::string output[2];
    bool too_large = false;
    std::uint64_t peak_bytes = 0;
    int status = pump_until_exit(
        child.value(),
        [&](int stream, std::string_view bytes) {
          if (too_large) return;
          if (output[stream].size() + bytes.size() > platform::kMaxChildOutputBytes) {
            too_large = true;
            ::killpg(child.value().pid, SIGKILL);
            return;
          }
          output[stream].append(bytes);
        },
        [] {}, peak_bytes);
    if (too_large) {
      Failure failure = fail(fmt::format("Failed to run {}: output larger than {} MiB", name,
                                         platform::kMaxChildOutputBytes / (1024 * 1024)));
      return run_on_main_thread([respond, failure] { respond(failure); });
    }
    if (auto line = memory_limit_line(request.program, status, peak_bytes, memory_limit)) {
      if (!output[1].empty() && output[1].back() != '\n') output[1] += '\n';
      output[1] += *line;
    }
    ExitStatus exit = exit_status_of(status);
    json result = {{"code", exit.code},
                   {"signal", exit.signal},
                   {"stdout", data_of(output[0], request.raw)},
                   {"stderr", data_of(output[1], request.raw)}};
    run_on_main_thread([respond, result] { respond(result); });
  });
}

Result<json> shell_kill(ServiceCall& call) {
  const json* pid = call.read.find("pid");
  if (!pid || !pid->is_number_integer()) return call.read.problem("pid", "expected a process id");
  // Only programs this service started can be killed, never another process of the user's.
  auto table = call.services.processes();
  const pid_t id = pid->get<pid_t>();
  if (!table->end_group(id))
    return fail(fmt::format("No running program with process id {}", pid->dump()));
  // The answer comes at once and the window goes on; "close" follows once the group has gone.
  return json(nullptr);
}

}  // namespace shell_service
}  // namespace quorvex
