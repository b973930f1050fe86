#include "commands/app_bin.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "commands/tools.h"
#include "config/app_paths.h"
#include "core/app.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/child_process.h"

namespace quorvex {

AppBinChildren::~AppBinChildren() { end_all(); }

void AppBinChildren::end_all() {
  std::vector<pid_t> pids;
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(mutex_);
    for (auto& [pid, entry] : groups_) {
      if (entry.ending) continue;
      entry.ending = true;
      pids.push_back(pid);
      groups.push_back(entry.group);
    }
  }
  platform::end_groups(groups);
  for (const pid_t pid : pids) {
    ended(pid);
    platform::reap_child(pid);
  }
  // A tool a pause asked to end a moment before goes on its own grace time; wait for it too.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] {
    return std::none_of(groups_.begin(), groups_.end(),
                        [](const auto& entry) { return entry.second.ending; });
  });
}

void AppBinChildren::insert(pid_t pid, pid_t group) {
  std::lock_guard lock(mutex_);
  groups_[pid] = Entry{group};
}

bool AppBinChildren::contains(pid_t pid) {
  std::lock_guard lock(mutex_);
  return groups_.count(pid) > 0;
}

std::optional<pid_t> AppBinChildren::take(pid_t pid) {
  std::lock_guard lock(mutex_);
  const auto entry = groups_.find(pid);
  if (entry == groups_.end()) return std::nullopt;
  const pid_t group = entry->second.group;
  groups_.erase(entry);
  return group;
}

std::optional<pid_t> AppBinChildren::begin_ending(pid_t pid) {
  std::lock_guard lock(mutex_);
  const auto entry = groups_.find(pid);
  if (entry == groups_.end() || entry->second.ending) return std::nullopt;
  entry->second.ending = true;
  return entry->second.group;
}

void AppBinChildren::ended(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    groups_.erase(pid);
  }
  ended_.notify_all();
}

AppBinChildren::ExitCheck AppBinChildren::check_exit(pid_t pid, int& status,
                                                     std::uint64_t& peak_bytes) {
  std::lock_guard lock(mutex_);
  const auto entry = groups_.find(pid);
  if (entry == groups_.end() || entry->second.ending) return ExitCheck::Gone;
  ::rusage usage{};
  const pid_t result = ::wait4(pid, &status, WNOHANG, &usage);
  if (result == 0) return ExitCheck::Running;
  const pid_t group = entry->second.group;
  groups_.erase(entry);
  if (result == pid) {
    peak_bytes = platform::peak_memory_of(usage);
    return ExitCheck::Exited;
  }
  ::killpg(group, SIGKILL);
  return ExitCheck::Failed;
}

void to_json(nlohmann::ordered_json& json, const AppBinRunResult& result) {
  json = nlohmann::ordered_json{
      {"code", result.code ? nlohmann::ordered_json(*result.code) : nlohmann::ordered_json()},
      {"stdout", result.stdout_text},
      {"stderr", result.stderr_text}};
}

std::int32_t exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  return 1;
}

namespace {

struct SpawnedTool {
  pid_t pid = -1;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

// Kills a spawned tool's whole group and reaps it unless released; the counterpart of a child
// handle that terminates its process when dropped.
class KillOnDrop {
 public:
  explicit KillOnDrop(pid_t pid) : pid_(pid) {}
  ~KillOnDrop() {
    if (pid_ > 0) platform::kill_group_and_reap(pid_, pid_);
  }
  KillOnDrop(const KillOnDrop&) = delete;
  KillOnDrop& operator=(const KillOnDrop&) = delete;
  void release() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Starts `path` with `args` through the shared child start-up (own process group, stdin from
// /dev/null, stdout and stderr as pipes); the pipes are owned here from then on.
Result<SpawnedTool> spawn_tool(const std::string& path, const std::vector<std::string>& args,
                               const std::optional<ToolEnvironment>& env,
                               std::uint64_t memory_limit, const std::string& working_folder) {
  auto child = platform::spawn_child(path, args, env.value_or(ToolEnvironment{}), memory_limit,
                                     working_folder);
  if (!child) return child.failure();
  SpawnedTool tool;
  tool.pid = child.value().pid;
  tool.stdout_pipe = UniqueFd(child.value().stdout_fd);
  tool.stderr_pipe = UniqueFd(child.value().stderr_fd);
  return tool;
}

nlohmann::ordered_json stream_event(const std::string& session_id, const char* kind,
                                    std::optional<std::string> line,
                                    std::optional<std::int32_t> code) {
  return nlohmann::ordered_json{
      {"sessionId", session_id},
      {"kind", kind},
      {"line", line ? nlohmann::ordered_json(*line) : nlohmann::ordered_json()},
      {"code", code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json()}};
}

// How long "closed" waits for the output readers after the tool has exited. A tool's last line
// (yt-dlp prints the finished file's path just before it exits) must reach the front end before
// "closed", which ends its subscription; only a descendant that keeps the pipes open after the
// tool itself has ended can make "closed" wait this long.
constexpr auto kOutputDrainBound = std::chrono::milliseconds(1000);

// The output readers of one started tool that have not reached the end of their stream yet.
class OutputDrain {
 public:
  void reader_finished() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    finished_.notify_all();
  }
  void wait_for_readers(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, bound, [this] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  int open_ = 2;
};

// Emits each line of one output stream as it completes. The line feed and one carriage return
// before it are removed; other carriage returns (progress redrawn in place) stay. Bytes that are
// not UTF-8 become U+FFFD rather than ending the stream: a tool that prints an odd file name must
// neither lose its later lines nor die writing into a closed pipe. A line over the bound is read
// to its end but not kept; a line saying so takes its place.
void pump_child_output(App& app, UniqueFd pipe, std::string session_id, const char* kind,
                       std::shared_ptr<OutputDrain> drain) {
  platform::LineSplitter lines(kMaxToolLineBytes, platform::LineSplitter::LongLines::LeftOut);
  char buffer[8192];
  const auto emit_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    app.emit("app-bin-stream", stream_event(session_id, kind, utf8_lossy(line), std::nullopt));
  };
  const auto left_out = [&](std::size_t length) {
    const std::string notice =
        fmt::format("Output line of {} bytes left out: lines are limited to {} MiB", length,
                    kMaxToolLineBytes / (1024 * 1024));
    app.emit("app-bin-stream", stream_event(session_id, kind, notice, std::nullopt));
  };
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lines.feed(std::string_view(buffer, static_cast<size_t>(got)), emit_line, left_out);
  }
  lines.finish(emit_line, left_out);
  drain->reader_finished();
}

// Polls the process every 40 ms and emits "closed" once it has ended on its own and its output
// has been delivered, after a line of its error output when it ended at its memory bound. When a
// kill removed the entry first, it ends quietly: a killed process gets no "closed".
void watch_child_exit(App& app, pid_t pid, std::string session_id,
                      std::shared_ptr<OutputDrain> drain, std::string path,
                      std::uint64_t memory_limit) {
  for (;;) {
    int status = 0;
    std::uint64_t peak_bytes = 0;
    switch (app.children().check_exit(pid, status, peak_bytes)) {
      case AppBinChildren::ExitCheck::Gone:
        return;
      case AppBinChildren::ExitCheck::Running:
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        continue;
      case AppBinChildren::ExitCheck::Exited:
        drain->wait_for_readers(kOutputDrainBound);
        if (platform::ended_at_memory_limit(status, peak_bytes, memory_limit)) {
          app.emit("app-bin-stream",
                   stream_event(session_id, "stderr",
                                utf8_lossy(platform::memory_limit_text(path, memory_limit)),
                                std::nullopt));
        }
        app.emit("app-bin-stream",
                 stream_event(session_id, "closed", std::nullopt, exit_code_of(status)));
        return;
      case AppBinChildren::ExitCheck::Failed:
        drain->wait_for_readers(kOutputDrainBound);
        app.emit("app-bin-stream", stream_event(session_id, "closed", std::nullopt, 1));
        return;
    }
  }
}

}  // namespace

Result<std::string> resolve_tool_for_run(const std::string& binary_name) {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  auto found = resolve_app_bin_tool(paths.value(), binary_name);
  if (!found) return found.failure();
  if (!found.value()) return fail("App-managed binary not found: " + binary_name);
  return *found.value();
}

Result<std::uint32_t> start_app_bin_tool(App& app, const std::string& session_id,
                                         const std::string& binary_name,
                                         const std::vector<std::string>& args,
                                         const std::optional<ToolEnvironment>& env,
                                         const std::optional<std::string>& working_folder) {
  auto path = resolve_tool_for_run(binary_name);
  if (!path) return path.failure();
  const std::uint64_t memory_limit = platform::tool_memory_limit(path.value());
  auto spawned = spawn_tool(path.value(), args, env, memory_limit, working_folder.value_or(""));
  if (!spawned) {
    return fail(fmt::format("Failed to spawn {}: {}", utf8_lossy(path.value()), spawned.error()));
  }
  SpawnedTool& tool = spawned.value();
  KillOnDrop guard(tool.pid);
  app.children().insert(tool.pid, tool.pid);
  auto drain = std::make_shared<OutputDrain>();
  try {
    std::thread(pump_child_output, std::ref(app), std::move(tool.stdout_pipe), session_id, "stdout",
                drain)
        .detach();
    std::thread(pump_child_output, std::ref(app), std::move(tool.stderr_pipe), session_id, "stderr",
                drain)
        .detach();
    std::thread(watch_child_exit, std::ref(app), tool.pid, session_id, drain, path.value(),
                memory_limit)
        .detach();
  } catch (const std::system_error& error) {
    // Without its watcher the entry would never leave the table; take it back and let the guard
    // end the process.
    if (!app.children().take(tool.pid)) guard.release();
    return fail(fmt::format("Failed to start output readers: {}", error.what()));
  }
  guard.release();
  return static_cast<std::uint32_t>(tool.pid);
}

Status kill_app_bin_tool(App& app, std::uint32_t pid) {
  const auto group = pid > 0 && pid <= static_cast<std::uint32_t>(INT32_MAX)
                         ? app.children().begin_ending(static_cast<pid_t>(pid))
                         : std::nullopt;
  if (!group) return fail(fmt::format("No running process with pid {}", pid));
  // Pause, stop and removal all end a tool here: asked politely first, yt-dlp leaves its partial
  // file and aria2c its control file, so that the next run continues from them.
  platform::end_groups({*group});
  app.children().ended(static_cast<pid_t>(pid));
  platform::reap_child(static_cast<pid_t>(pid));
  return {};
}

Result<AppBinRunResult> run_app_bin_tool(const std::string& binary_name,
                                         const std::vector<std::string>& args,
                                         const std::optional<ToolEnvironment>& env,
                                         std::optional<std::uint64_t> timeout_ms) {
  auto path = resolve_tool_for_run(binary_name);
  if (!path) return path.failure();
  const std::uint64_t memory_limit = platform::tool_memory_limit(path.value());
  auto run = platform::run_child(path.value(), args, env.value_or(ToolEnvironment{}), timeout_ms,
                                 memory_limit);
  if (!run) {
    return fail(fmt::format("Failed to run {}: {}", utf8_lossy(path.value()), run.error()));
  }
  if (run.value().timed_out) return fail(fmt::format("Timed out after {}ms", *timeout_ms));
  AppBinRunResult result{exit_code_of(run.value().wait_status),
                         utf8_lossy(run.value().stdout_bytes),
                         utf8_lossy(run.value().stderr_bytes)};
  if (platform::ended_at_memory_limit(run.value().wait_status, run.value().peak_memory_bytes,
                                      memory_limit)) {
    if (!result.stderr_text.empty() && result.stderr_text.back() != '\n')
      result.stderr_text += '\n';
    result.stderr_text +=
        utf8_lossy(platform::memory_limit_text(path.value(), memory_limit)) + "\n";
  }
  return result;
}

Result<nlohmann::ordered_json> start_app_bin_tool_command(App& app, const Args& args) {
  return reply_value(start_app_bin_tool(app, args.text("sessionId"), args.text("binaryName"),
                                        args.texts("args"), args.text_map_or_null("env"),
                                        args.text_or_null("cwd")));
}

Result<nlohmann::ordered_json> kill_app_bin_tool_command(App& app, const Args& args) {
  return reply_null(kill_app_bin_tool(app, args.u32("pid")));
}

Result<nlohmann::ordered_json> run_app_bin_tool_command(App&, const Args& args) {
  return reply_value(run_app_bin_tool(args.text("binaryName"), args.texts("args"),
                                      args.text_map_or_null("env"), args.u64_or_null("timeoutMs")));
}

}  // namespace quorvex
