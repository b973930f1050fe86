// A host that dies without ending its tools (killed outright, crashed, or its session ended)
// must not leave them writing a download's folder: the headless bridge stands in for the app, a
// shell script for yt-dlp and the aria2c it starts.
#include "platform/tool_owner.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "desktop_env.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a grandchild that writes on until it is ended, as yt-dlp's aria2c does, and waits for
// it. $1 is the folder where the grandchild notes its process id.
constexpr char kToolTree[] =
    "#!/bin/sh\n"
    "sh -c 'echo $$ > \"$1/grandchild.tmp\" && mv \"$1/grandchild.tmp\" \"$1/grandchild.pid\"\n"
    "  while :; do echo x >> \"$1/grandchild.out\"; sleep 0.05; done' grandchild \"$1\" &\n"
    "wait\n";

// A download's tool whose "--exec" command, as a user writes it, left programs of the user's
// running (a player, an upload), each detached in its own way and its process id noted in $1 under
// that way's name, while the command's own foreground work (the grandchild) goes on: in the
// background of a shell that has ended, under nohup, in a session of its own, and as a daemon's
// double fork.
constexpr char kDetachingTool[] =
    "#!/bin/sh\n"
    "note() { echo \"$2\" > \"$1/$3.tmp\" && mv \"$1/$3.tmp\" \"$1/$3.pid\"; }\n"
    "sh -c 'sleep 300 & echo $! > \"$1/background.pid\"' detach \"$1\"\n"
    "sh -c 'nohup sleep 300 >/dev/null 2>&1 & echo $! > \"$1/nohup.pid\"' detach \"$1\"\n"
    "setsid sleep 300 & note \"$1\" $! setsid\n"
    "setsid sh -c 'sleep 300 & echo $! > \"$1/daemon.pid\"' daemon \"$1\" &\n"
    "sh -c 'echo $$ > \"$1/grandchild.tmp\" && mv \"$1/grandchild.tmp\" \"$1/grandchild.pid\"\n"
    "  while :; do echo x >> \"$1/grandchild.out\"; sleep 0.05; done' grandchild \"$1\" &\n"
    "wait\n";

constexpr const char* kDetachedWays[] = {"background", "nohup", "setsid", "daemon"};

// Says whether the process whose id the file $1 holds still runs (a zombie has ended).
constexpr char kProbe[] =
    "#!/bin/sh\n"
    "state=$(sed 's/.*) //' /proc/$(cat \"$1\")/stat 2>/dev/null | cut -c1)\n"
    "case \"$state\" in ''|Z|X) echo gone ;; *) echo running ;; esac\n";

bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && text.size() > name_end + 2 && text[name_end + 2] != 'Z' &&
         text[name_end + 2] != 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds bound) {
  for (const auto deadline = Clock::now() + bound; Clock::now() < deadline;) {
    if (!runs(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !runs(pid);
}

// The processes whose parent is `parent` and that run the program at `exe`.
std::vector<pid_t> children_running(pid_t parent, const std::filesystem::path& exe) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    std::istringstream(text.substr(name_end + 2)) >> state >> ppid;
    std::error_code error;
    if (ppid == parent && std::filesystem::read_symlink(entry.path() / "exe", error) == exe)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A headless bridge whose input stays open, so that it runs until the test ends it, on the data
// folder of `data_home`.
class LiveBridge {
 public:
  explicit LiveBridge(const std::string& data_home) {
    testing::ensure_private_session_bus();
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (data_home + "-config").c_str(),
                                 TRUE);
    g_autoptr(GError) error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, QUORVEX_TEST_BRIDGE, nullptr);
    if (!process_) throw std::runtime_error(error->message);
    pid_ = std::stoi(g_subprocess_get_identifier(process_));
  }
  ~LiveBridge() {
    kill_hard();
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  LiveBridge(const LiveBridge&) = delete;
  LiveBridge& operator=(const LiveBridge&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one request and answers its reply's value; fails the test on a failure or no reply.
  json call(const std::string& command, const json& args) {
    const int id = ++last_id_;
    const std::string line = json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
    GOutputStream* input = g_subprocess_get_stdin_pipe(process_);
    g_output_stream_write_all(input, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(input, nullptr, nullptr);
    for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
      const auto reply = next_line(deadline);
      if (!reply || !reply->contains("id") || (*reply)["id"] != id) continue;
      EXPECT_EQ((*reply)["ok"], true) << reply->dump();
      return reply->value("value", json());
    }
    ADD_FAILURE() << "no reply to " << command;
    return json();
  }

  // The guard the bridge started, or none.
  std::optional<pid_t> guard() const {
    const auto program =
        std::filesystem::path(QUORVEX_TEST_BRIDGE).parent_path() / platform::kToolGuardProgram;
    const auto found = children_running(pid_, program);
    return found.empty() ? std::nullopt : std::optional(found.front());
  }

  // The bridge and its guard, killed outright.
  void kill_with_guard() {
    if (const auto helper = guard()) ::kill(*helper, SIGKILL);
    kill_hard();
  }

  void kill_hard() { g_subprocess_send_signal(process_, SIGKILL); }

  // Ends the bridge as a quit ends the app: its input closes, and it ends its tools and leaves.
  void quit() {
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    g_subprocess_wait(process_, nullptr, nullptr);
  }

 private:
  std::optional<json> next_line(Clock::time_point deadline) {
    const int fd =
        g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process_)));
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return json::parse(line, nullptr, false);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd polled{fd, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  GSubprocess* process_ = nullptr;
  pid_t pid_ = -1;
  int last_id_ = 0;
  std::string pending_;
};

class ToolOwner : public ::testing::Test {
 protected:
  ~ToolOwner() override {
    // Nothing a test starts outlives it, whatever it found.
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::kill(-pid, SIGKILL);
    }
  }

  // A data home whose bin folder holds the tool trees and the probe.
  std::string data_home(const std::string& name) {
    for (const auto& [tool, script] :
         {std::pair{"tree", kToolTree}, std::pair{"detaching", kDetachingTool},
          std::pair{"probe", kProbe}})
      tree_.write(name + "/com.tivon.quorvex/bin/" + tool, script, 0755);
    return tree_.path(name);
  }

  // Starts the tool `binary` through `bridge`; answers its grandchild's process id.
  pid_t start_tree(LiveBridge& bridge, const std::string& work,
                   const std::string& binary = "tree") {
    std::filesystem::create_directories(work);
    const json tool = bridge.call(
        "start_app_bin_tool",
        {{"sessionId", "tree"}, {"binaryName", binary}, {"args", {work}}, {"env", nullptr}});
    if (tool.is_number()) started_.push_back(tool.get<pid_t>());
    const pid_t grandchild = noted(work, "grandchild");
    if (grandchild <= 0) ADD_FAILURE() << "the tool tree did not start";
    return grandchild;
  }

  // The process id the tool noted in `work` under `name`, once it is there; one that is found is
  // ended with the test.
  pid_t noted(const std::string& work, const std::string& name) {
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
      std::ifstream file(work + "/" + name + ".pid");
      pid_t pid = 0;
      if (file >> pid && pid > 0) {
        started_.push_back(pid);
        return pid;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // What the first tool a bridge runs sees of the grandchild whose id `work` notes.
  static std::string probe(LiveBridge& bridge, const std::string& work) {
    const json run = bridge.call("run_app_bin_tool", {{"binaryName", "probe"},
                                                      {"args", {work + "/grandchild.pid"}},
                                                      {"env", nullptr},
                                                      {"timeoutMs", 60000}});
    return run.value("stdout", "");
  }

  testing::TempTree tree_;
  std::vector<pid_t> started_;
};

// On today's tree the grandchild wrote on for as long as one cared to wait.
TEST_F(ToolOwner, ATreeOfToolsEndsWithTheHostKilledOutright) {
  LiveBridge bridge(data_home("data"));
  const pid_t grandchild = start_tree(bridge, tree_.path("work"));
  ASSERT_GT(grandchild, 0);

  bridge.kill_hard();
  EXPECT_TRUE(ends_within(grandchild, 30s))
      << "the grandchild still writes 30 s after its host died";
}

// Its guard gone too (a session's end, a kill of everything by its name), what the host started
// runs on until the next start of the same data folder ends it, before that start runs a tool of
// its own. An instance that still runs, or one of another data folder, is never touched.
TEST_F(ToolOwner, TheNextStartOfTheDataFolderEndsWhatAKilledInstanceLeftBeforeItsFirstTool) {
  const std::string data = data_home("data");
  const std::string work = tree_.path("work");
  auto first = std::make_unique<LiveBridge>(data);
  const pid_t grandchild = start_tree(*first, work);
  ASSERT_GT(grandchild, 0);

  {
    LiveBridge alongside(data);
    EXPECT_EQ(probe(alongside, work), "running\n")
        << "a start ended the tools of a running instance";
  }
  first->kill_with_guard();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(runs(grandchild));

  LiveBridge other_folder(data_home("other"));
  EXPECT_EQ(probe(other_folder, work), "running\n") << "a start ended another data folder's tools";

  LiveBridge next(data);
  EXPECT_EQ(probe(next, work), "gone\n");
}

// How an instance ends, and what ends its tools then: the instance itself (a quit), its guard (a
// kill), or the next start of its data folder (a kill of the guard too).
struct InstanceEnd {
  const char* name;
  void (*end)(std::unique_ptr<LiveBridge>& bridge, const std::string& data);
};

constexpr InstanceEnd kInstanceEnds[] = {
    {"quit", [](std::unique_ptr<LiveBridge>& bridge, const std::string&) { bridge->quit(); }},
    {"killed",
     [](std::unique_ptr<LiveBridge>& bridge, const std::string&) { bridge->kill_hard(); }},
    {"killed with its guard, then started again",
     [](std::unique_ptr<LiveBridge>& bridge, const std::string& data) {
       bridge->kill_with_guard();
       bridge = std::make_unique<LiveBridge>(data);
       // Its first answer comes once what the killed instance left has been ended.
       bridge->call("run_app_bin_tool", {{"binaryName", "probe"},
                                         {"args", {"/nonexistent"}},
                                         {"env", nullptr},
                                         {"timeoutMs", 60000}});
     }},
};

// On today's tree every program the tool's command detached carried the mark and was ended with
// the instance, however it ended: a player or an upload started by "--exec" went with the app.
TEST_F(ToolOwner, AProgramAToolsCommandDetachedIsTheUsersAndOutlivesTheInstance) {
  for (const InstanceEnd& way : kInstanceEnds) {
    SCOPED_TRACE(way.name);
    const std::string data = data_home(std::string("data-") + way.name);
    const std::string work = tree_.path(std::string("work-") + way.name);
    auto bridge = std::make_unique<LiveBridge>(data);
    const pid_t grandchild = start_tree(*bridge, work, "detaching");
    ASSERT_GT(grandchild, 0);
    std::vector<std::pair<std::string, pid_t>> detached;
    for (const char* name : kDetachedWays) {
      detached.emplace_back(name, noted(work, name));
      ASSERT_GT(detached.back().second, 0) << name << " was not started";
    }

    const auto guard = bridge->guard();
    ASSERT_TRUE(guard) << "the bridge started no guard";

    way.end(bridge, data);
    EXPECT_TRUE(ends_within(grandchild, 30s)) << "the tool's own work runs on";
    // Whatever was to end has been ended once the guard has done its work and gone.
    EXPECT_TRUE(ends_within(*guard, 60s)) << "the guard is still at work";
    for (const auto& [name, pid] : detached) EXPECT_TRUE(runs(pid)) << name << " was ended";
  }
}

}  // namespace
}  // namespace quorvex
