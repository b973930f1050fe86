#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

class App;

// The table of started tool processes, process id to its process group. One mutex, held only
// for a lookup, insert or removal, or for one non-blocking exit check.
//
// Whoever removes an entry also reaps the process, so a process id in the table always names a
// process of ours (a zombie at worst) and never a recycled id. A tool asked to end (a pause, a
// stop, a removal) keeps its entry until its group has gone, so that a quit meanwhile waits for
// it rather than leaving it writing the files the next start continues.
class AppBinChildren {
 public:
  AppBinChildren() = default;
  // Tools still running when the table goes away are ended with their groups, so quitting the
  // application never leaves a download running unseen; they are asked politely first, as a kill
  // asks them.
  ~AppBinChildren();
  AppBinChildren(const AppBinChildren&) = delete;
  AppBinChildren& operator=(const AppBinChildren&) = delete;

  void insert(pid_t pid, pid_t group);
  bool contains(pid_t pid);

  // Ends every tool still running as the destructor does, and answers once all have gone, those
  // a kill is already ending included.
  void end_all();

  // Removes the entry and answers its process group, or none when there is no entry.
  std::optional<pid_t> take(pid_t pid);

  // Marks the entry as ending and answers its process group, or none when there is no entry or
  // another caller is ending it already. The entry stays until `ended`.
  std::optional<pid_t> begin_ending(pid_t pid);
  // Removes an entry `begin_ending` marked, once its group has gone; the caller reaps it.
  void ended(pid_t pid);

  enum class ExitCheck { Gone, Running, Exited, Failed };
  // Without waiting: whether the process has ended; one being ended counts as gone. Exited and
  // Failed remove the entry; Exited puts the wait status into `status` and the process's peak
  // resident size into `peak_bytes`, Failed has killed the process group.
  ExitCheck check_exit(pid_t pid, int& status, std::uint64_t& peak_bytes);

 private:
  struct Entry {
    pid_t group;
    bool ending = false;
  };

  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<pid_t, Entry> groups_;
};

using ToolEnvironment = std::map<std::string, std::string>;

// The longest line of a started tool's output that reaches the front end: far above real output,
// and low enough that a runaway tool cannot exhaust the memory of the host and the page. A line
// over it is left out, and a line that says so takes its place. (A tool run to completion has
// the bound of platform::run_child on its whole output.)
constexpr std::size_t kMaxToolLineBytes = 8 * 1024 * 1024;

struct AppBinRunResult {
  std::optional<std::int32_t> code;
  std::string stdout_text;
  std::string stderr_text;
};

void to_json(nlohmann::ordered_json& json, const AppBinRunResult& result);

// The exit code a front end sees: the exit status, or the negated signal number of a process
// that a signal ended (the counterpart of a crash's negative status elsewhere).
std::int32_t exit_code_of(int wait_status);

// The full path of a tool in the bin folder, or the failure text the tool commands answer.
Result<std::string> resolve_tool_for_run(const std::string& binary_name);

// Starts the tool and streams every output line as an "app-bin-stream" event, then "closed"
// with its exit code. Answers the process id. Tools run with their memory bound
// (platform::tool_memory_limit); one that ends at it gets a last error line saying so, here and
// in run_app_bin_tool. With `working_folder`, the tool runs in that folder, which must be a real
// folder and not a link (platform::spawn_child).
Result<std::uint32_t> start_app_bin_tool(App& app, const std::string& session_id,
                                         const std::string& binary_name,
                                         const std::vector<std::string>& args,
                                         const std::optional<ToolEnvironment>& env,
                                         const std::optional<std::string>& working_folder = {});

// Ends a started tool together with every process of its group, and answers once it is gone:
// asked to end first (SIGTERM), the group is killed only when it is still there after
// platform::kEndGraceTime. Blocks its worker thread for that long at most.
Status kill_app_bin_tool(App& app, std::uint32_t pid);

// Runs the tool to completion and answers its exit code and whole output. A time-out of none or
// 0 means no bound; when the bound passes, the tool's whole process group is killed.
Result<AppBinRunResult> run_app_bin_tool(const std::string& binary_name,
                                         const std::vector<std::string>& args,
                                         const std::optional<ToolEnvironment>& env,
                                         std::optional<std::uint64_t> timeout_ms);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> start_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::ordered_json> kill_app_bin_tool_command(App& app, const Args& args);
Result<nlohmann::ordered_json> run_app_bin_tool_command(App& app, const Args& args);

}  // namespace quorvex
