#include "commands/app_bin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "commands/runtime.h"
#include "core/app.h"
#include "platform/child_process.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempTree;

struct StreamEvent {
  std::string kind;
  std::optional<std::string> line;
  std::optional<int> code;
  bool operator==(const StreamEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StreamEvent& event) {
  return out << event.kind << "|" << event.line.value_or("<null>") << "|"
             << (event.code ? std::to_string(*event.code) : "<null>");
}

// Records "app-bin-stream" events by session. Output readers outlive a test that kills its tool,
// so the one instance lives for the whole process.
class RecordingApp : public App {
 public:
  RecordingApp() : runtime_(std::chrono::steady_clock::now(), false) {}
  RuntimeState& runtime() override { return runtime_; }
  AppBinChildren& children() override { return children_; }
  GtkWindow* main_window() override { return nullptr; }
  void request_exit(int) override {}

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    ASSERT_EQ(event, "app-bin-stream");
    ASSERT_EQ(payload.size(), 4u);
    StreamEvent recorded{payload.at("kind"), std::nullopt, std::nullopt};
    if (!payload.at("line").is_null()) recorded.line = payload.at("line").get<std::string>();
    if (!payload.at("code").is_null()) recorded.code = payload.at("code").get<int>();
    std::lock_guard lock(mutex_);
    events_[payload.at("sessionId")].push_back(recorded);
    changed_.notify_all();
  }

  // The session's events once `done` holds for them, or after five seconds.
  std::vector<StreamEvent> wait_for(
      const std::string& session, const std::function<bool(const std::vector<StreamEvent>&)>& done,
      std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done(events_[session]); });
    return events_[session];
  }

  std::vector<StreamEvent> of_kind(const std::string& session, const std::string& kind) {
    std::lock_guard lock(mutex_);
    std::vector<StreamEvent> matching;
    for (const StreamEvent& event : events_[session]) {
      if (event.kind == kind) matching.push_back(event);
    }
    return matching;
  }

 private:
  RuntimeState runtime_;
  AppBinChildren children_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<StreamEvent>> events_;
};

RecordingApp& recording_app() {
  static RecordingApp& app = *new RecordingApp;
  return app;
}

bool has_closed(const std::vector<StreamEvent>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const StreamEvent& event) { return event.kind == "closed"; });
}

size_t count_kind(const std::vector<StreamEvent>& events, const std::string& kind) {
  return std::count_if(events.begin(), events.end(),
                       [&](const StreamEvent& event) { return event.kind == kind; });
}

// Gone, or a zombie that only waits for its reaper.
bool process_is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  return close_paren != std::string::npos && text.substr(close_paren + 2, 1) == "Z";
}

bool eventually_dead(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_is_dead(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

class AppBinTest : public ::testing::Test {
 protected:
  AppBinTest() : data_home_("XDG_DATA_HOME", tree_.path("xdg")) {}

  std::string add_tool(const std::string& name, const std::string& script, mode_t mode = 0755) {
    return tree_.write("xdg/com.tivon.quorvex/bin/" + name, script, mode);
  }
  std::string session() {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(++sessions_);
  }

  RecordingApp& app_ = recording_app();
  TempTree tree_;
  ScopedEnv data_home_;
  int sessions_ = 0;
};

TEST_F(AppBinTest, StreamsEachLineThenTheExitCode) {
  add_tool("talker",
           "#!/bin/sh\n"
           "printf 'first\\r\\nredrawn\\rin place\\n\\nbad \\377 byte\\n'\n"
           "printf 'warning\\r\\n' >&2\n"
           "printf 'more after the bad byte\\n'\n"
           "printf 'no line feed at the end'\n"
           "exit 3\n");
  const std::string id = session();
  auto pid = start_app_bin_tool(app_, id, " talker ", {}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();

  app_.wait_for(id, [](const auto& events) {
    return has_closed(events) && count_kind(events, "stdout") == 6 &&
           count_kind(events, "stderr") == 1;
  });
  using E = StreamEvent;
  EXPECT_EQ(app_.of_kind(id, "stdout"), (std::vector<E>{
                                            {"stdout", "first", {}},
                                            {"stdout", "redrawn\rin place", {}},
                                            {"stdout", "", {}},
                                            {"stdout", "bad \xEF\xBF\xBD byte", {}},
                                            {"stdout", "more after the bad byte", {}},
                                            {"stdout", "no line feed at the end", {}},
                                        }));
  EXPECT_EQ(app_.of_kind(id, "stderr"), (std::vector<E>{{"stderr", "warning", {}}}));
  EXPECT_EQ(app_.of_kind(id, "closed"), (std::vector<E>{{"closed", {}, 3}}));
  EXPECT_FALSE(app_.children().contains(static_cast<pid_t>(pid.value())));
}

TEST_F(AppBinTest, ClosedComesAfterTheLastLine) {
  // The tool exits at once; a process it left behind writes the last lines a little later, on
  // pipes the exit watcher does not look at. "closed" ends the front end's subscription, so it
  // must not overtake them.
  add_tool("late",
           "#!/bin/sh\n"
           "(sleep 0.3; echo 'last line'; echo 'late error' >&2) &\n"
           "echo 'first line'\n"
           "exit 0\n");
  const std::string id = session();
  ASSERT_TRUE(start_app_bin_tool(app_, id, "late", {}, std::nullopt).ok());

  const auto events = app_.wait_for(id, has_closed);
  using E = StreamEvent;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), (E{"closed", {}, 0}));
  EXPECT_EQ(app_.of_kind(id, "stdout"),
            (std::vector<E>{{"stdout", "first line", {}}, {"stdout", "last line", {}}}));
  EXPECT_EQ(app_.of_kind(id, "stderr"), (std::vector<E>{{"stderr", "late error", {}}}));
}

TEST_F(AppBinTest, KillEndsTheToolAndEveryProcessItStarted) {
  const std::string pid_file = tree_.path("grandchild.pid");
  add_tool("downloader",
           "#!/bin/sh\n"
           "sleep 60 &\n"
           "echo $! > '" +
               pid_file +
               "'\n"
               "echo ready\n"
               "wait\n");
  const std::string id = session();
  auto pid = start_app_bin_tool(app_, id, "downloader", {}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();
  app_.wait_for(id, [](const auto& events) { return !events.empty(); });
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);

  ASSERT_TRUE(kill_app_bin_tool(app_, pid.value()).ok());
  EXPECT_TRUE(process_is_dead(static_cast<pid_t>(pid.value())));
  EXPECT_TRUE(eventually_dead(grandchild));

  // A killed tool gets no "closed", and a second kill finds nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(has_closed(app_.wait_for(id, has_closed, 0ms)));
  auto again = kill_app_bin_tool(app_, pid.value());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No running process with pid " + std::to_string(pid.value()));
}

// What a tool group does when it is asked to end: the leader ends at once while a process it
// started saves its state first, as yt-dlp and aria2c do; or the whole group ignores the request.
// The saver takes 2 s, as aria2c writing its control file can on a busy machine: inside the 5 s
// a group is given, and past a grace time cut to 1 s.
struct EndingRow {
  const char* name;
  std::string script;  // $1: the file the saving process writes
  bool saves;
};

std::vector<EndingRow> ending_rows() {
  return {
      {"a process of the group saves its state before it ends",
       "#!/bin/sh\n"
       "(trap 'sleep 2; echo saved > \"$1\"; exit 0' TERM; echo ready\n"
       " while :; do sleep 0.05; done) &\n"
       "wait\n",
       true},
      {"the group ignores the request", "#!/bin/sh\ntrap '' TERM\necho ready\nsleep 60\n", false},
  };
}

bool holds_saved(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  return std::getline(file, text) && text == "saved";
}

TEST_F(AppBinTest, KillLetsTheToolSaveItsStateAndEndsWhatIgnoresTheRequest) {
  for (const EndingRow& row : ending_rows()) {
    SCOPED_TRACE(row.name);
    const std::string saved = tree_.path(std::string("saved-") + (row.saves ? "yes" : "no"));
    add_tool("ending", row.script);
    const std::string id = session();
    auto pid = start_app_bin_tool(app_, id, "ending", {saved}, std::nullopt);
    ASSERT_TRUE(pid.ok()) << pid.error();
    app_.wait_for(id, [](const auto& events) { return count_kind(events, "stdout") == 1; });

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(kill_app_bin_tool(app_, pid.value()).ok());
    const auto took = std::chrono::steady_clock::now() - asked;
    // The answer comes once the whole group has gone: the saving process had its 2 s, and a
    // group that ignores the request is killed once its 5 s are up, no sooner.
    EXPECT_TRUE(process_is_dead(static_cast<pid_t>(pid.value())));
    if (row.saves) {
      EXPECT_TRUE(holds_saved(saved));
      EXPECT_GE(took, 2s);
      EXPECT_LT(took, 5s);
    } else {
      EXPECT_GE(took, 5s);
    }
    EXPECT_FALSE(has_closed(app_.wait_for(id, has_closed, 200ms)));
    EXPECT_EQ(kill_app_bin_tool(app_, pid.value()).error(),
              "No running process with pid " + std::to_string(pid.value()));
  }
}

TEST_F(AppBinTest, KillAfterTheExitFindsNothing) {
  add_tool("quick", "#!/bin/sh\nkill -TERM $$\n");
  const std::string id = session();
  auto pid = start_app_bin_tool(app_, id, "quick", {}, std::nullopt);
  ASSERT_TRUE(pid.ok());
  app_.wait_for(id, has_closed);
  // A tool that a signal ended reports a negative code.
  EXPECT_EQ(app_.of_kind(id, "closed"), (std::vector<StreamEvent>{{"closed", {}, -SIGTERM}}));
  auto kill = kill_app_bin_tool(app_, pid.value());
  ASSERT_FALSE(kill.ok());
  EXPECT_EQ(kill.error(), "No running process with pid " + std::to_string(pid.value()));
  EXPECT_EQ(kill_app_bin_tool(app_, 0).error(), "No running process with pid 0");
  EXPECT_EQ(kill_app_bin_tool(app_, 4294967295u).error(), "No running process with pid 4294967295");
}

TEST_F(AppBinTest, StartAndRunRefuseWhatCannotRun) {
  const std::string plain = add_tool("plain", "#!/bin/sh\n", 0644);
  const std::string no_interpreter = add_tool("no-interpreter", "echo hi\n");
  std::filesystem::create_directories(tree_.path("xdg/com.tivon.quorvex/bin/folder"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string start_error;
    std::string run_error;
  };
  const std::vector<Case> cases = {
      {"", {}, "Invalid tool binary name", "Invalid tool binary name"},
      {"../bin/plain", {}, "Invalid tool binary name", "Invalid tool binary name"},
      {" missing ",
       {},
       "App-managed binary not found:  missing ",
       "App-managed binary not found:  missing "},
      {"folder",
       {},
       "App-managed binary not found: folder",
       "App-managed binary not found: folder"},
      {"plain",
       {},
       "Failed to spawn " + plain + ": Permission denied (os error 13)",
       "Failed to run " + plain + ": Permission denied (os error 13)"},
      {"no-interpreter",
       {},
       "Failed to spawn " + no_interpreter + ": Exec format error (os error 8)",
       "Failed to run " + no_interpreter + ": Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    const std::string id = session();
    auto started = start_app_bin_tool(app_, id, c.name, c.args, std::nullopt);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.start_error);
    auto ran = run_app_bin_tool(c.name, c.args, std::nullopt, std::nullopt);
    ASSERT_FALSE(ran.ok()) << c.name;
    EXPECT_EQ(ran.error(), c.run_error);
    EXPECT_TRUE(app_.wait_for(id, has_closed, 0ms).empty());
  }
}

// Takes memory 16 MiB at a time, as yt-dlp reading a page that never ends does, until the bound
// refuses it or it holds as many pieces as its argument says (64, 1 GiB, without one); either way
// it then fails on its own. Python from its own path: a version manager's shim in front of it on
// the PATH costs more than the whole test's work.
constexpr const char* kMemoryHog =
    "#!/bin/sh\n"
    "exec /usr/bin/python3 -c '\n"
    "import sys\n"
    "held = []\n"
    "while len(held) < int((sys.argv[1:] or [64])[0]):\n"
    "    held.append(b\"x\" * (16 << 20))\n"
    "sys.exit(\"ERROR: gave up\")\n"
    "' \"$@\"\n";

TEST_F(AppBinTest, AToolThatReachesItsMemoryBoundEndsWithALineThatSaysSo) {
  // Half of it is far above this test program's own memory, which a spawned tool's peak counts
  // in (see platform::ended_at_memory_limit).
  ScopedEnv limit("QUORVEX_TOOL_MEMORY_LIMIT_MIB", "200");
  add_tool("yt-dlp", kMemoryHog);
  const std::string said = "yt-dlp used more than 200 MiB of memory and was stopped";
  // Each run fills up to 200 MiB: two seconds of work, and up to a minute on a machine at load
  // 30, where every page it touches waits its turn.
  const auto each_run = 120s;

  auto ran = run_app_bin_tool("yt-dlp", {}, std::nullopt, each_run / 1ms);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran.value().code, 1);
  EXPECT_TRUE(ran.value().stderr_text.ends_with("MemoryError\n" + said + "\n"))
      << ran.value().stderr_text;

  const std::string id = session();
  ASSERT_TRUE(start_app_bin_tool(app_, id, "yt-dlp", {}, std::nullopt).ok());
  const auto events = app_.wait_for(id, has_closed, each_run);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (StreamEvent{"stderr", said, {}}));
  EXPECT_EQ(events.back(), (StreamEvent{"closed", {}, 1}));

  // A failure of its own that held 64 MiB and Python's own few, between an eighth and half of
  // the bound, is left as the tool told it.
  auto below_half = run_app_bin_tool("yt-dlp", {"4"}, std::nullopt, each_run / 1ms);
  ASSERT_TRUE(below_half.ok()) << below_half.error();
  EXPECT_EQ(below_half.value().code, 1);
  EXPECT_EQ(below_half.value().stderr_text, "ERROR: gave up\n");
}

TEST_F(AppBinTest, RunAnswersTheWholeOutput) {
  add_tool("echoer",
           "#!/bin/sh\n"
           "for arg in \"$@\"; do printf '[%s]' \"$arg\"; done\n"
           "printf '\\r\\nvar=%s home=%s\\n' \"$QUORVEX_TEST_VAR\" \"$HOME\"\n"
           "read line; echo \"stdin:$?\"\n"
           "printf 'bad \\377\\nno end' >&2\n"
           "exit 7\n");
  ScopedEnv home("HOME", "/home/someone");
  auto ran = run_app_bin_tool("echoer", {"two words", "", "$HOME", "--x=\"q\""},
                              ToolEnvironment{{"QUORVEX_TEST_VAR", "set"}}, std::nullopt);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran.value().code, 7);
  EXPECT_EQ(ran.value().stdout_text,
            "[two words][][$HOME][--x=\"q\"]\r\nvar=set home=/home/someone\nstdin:1\n");
  EXPECT_EQ(ran.value().stderr_text, "bad \xEF\xBF\xBD\nno end");
  EXPECT_EQ(
      nlohmann::ordered_json(ran.value()),
      (nlohmann::ordered_json{
          {"code", 7}, {"stdout", ran.value().stdout_text}, {"stderr", ran.value().stderr_text}}));

  auto replaced = run_app_bin_tool("echoer", {}, ToolEnvironment{{"HOME", "/elsewhere"}}, 0);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(replaced.value().stdout_text.find("home=/elsewhere"), std::string::npos);

  for (const auto& bad_env : {ToolEnvironment{{"A=B", "x"}}, ToolEnvironment{{"", "x"}}}) {
    auto refused = run_app_bin_tool("echoer", {}, bad_env, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("invalid environment variable"), std::string::npos);
  }
}

TEST_F(AppBinTest, OverlongLinesAndOutputsAreLeftOutWithAClearText) {
  // A 300 MB line once took 1.2 GB of memory on its way to the front end.
  const std::string tool = add_tool("flood",
                                    "#!/bin/sh\n"
                                    "if [ \"$1\" = whole ]; then\n"
                                    "  head -c 40000000 /dev/zero; sleep 60; exit 0\n"
                                    "fi\n"
                                    "echo before\n"
                                    "head -c 9437184 /dev/zero | tr '\\000' a; echo\n"
                                    "head -c 8388608 /dev/zero | tr '\\000' b; echo\n"
                                    "echo after\n"
                                    "head -c 9000000 /dev/zero | tr '\\000' c\n");
  const std::string id = session();
  auto pid = start_app_bin_tool(app_, id, "flood", {}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();
  app_.wait_for(
      id,
      [](const auto& events) { return has_closed(events) && count_kind(events, "stdout") == 5; },
      20s);
  const auto lines = app_.of_kind(id, "stdout");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].line, "before");
  EXPECT_EQ(lines[1].line, "Output line of 9437184 bytes left out: lines are limited to 8 MiB");
  EXPECT_EQ(lines[2].line, std::string(8388608, 'b'));  // exactly at the limit: kept
  EXPECT_EQ(lines[3].line, "after");
  EXPECT_EQ(lines[4].line, "Output line of 9000000 bytes left out: lines are limited to 8 MiB");
  EXPECT_EQ(app_.of_kind(id, "closed"), (std::vector<StreamEvent>{{"closed", {}, 0}}));

  const auto started = std::chrono::steady_clock::now();
  auto whole = run_app_bin_tool("flood", {"whole"}, std::nullopt, std::nullopt);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "Failed to run " + tool + ": output larger than 32 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(AppBinTest, TimeOutKillsTheWholeToolAndOnlyAPositiveBoundCounts) {
  const std::string pid_file = tree_.path("grandchild.pid");
  add_tool("slow",
           "#!/bin/sh\n"
           "if [ \"$1\" = quick ]; then echo done; exit 0; fi\n"
           "sleep 60 &\n"
           "echo $! > '" +
               pid_file +
               "'\n"
               "wait\n");
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run_app_bin_tool("slow", {}, std::nullopt, 300);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "Timed out after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually_dead(grandchild));

  for (std::optional<std::uint64_t> bound :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
        std::optional<std::uint64_t>(UINT64_MAX)}) {
    auto ran = run_app_bin_tool("slow", {"quick"}, std::nullopt, bound);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran.value().stdout_text, "done\n");
    EXPECT_EQ(ran.value().code, 0);
  }
}

// Starts one row's script in a group of its own, as tools start, and answers once it has set up
// what it does on the request to end.
platform::ChildProcess start_ready(const EndingRow& row, const std::string& saved) {
  auto child = platform::spawn_child("/bin/sh", {"-c", row.script, "sh", saved}, {});
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child) return {};
  std::string said;
  char byte = 0;
  pollfd ready{child.value().stdout_fd, POLLIN, 0};
  while (said.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) == 1 &&
         ::read(ready.fd, &byte, 1) == 1)
    said += byte;
  EXPECT_EQ(said, "ready\n") << row.name;
  return child.value();
}

TEST(AppBinChildrenTable, EndsTheToolsStillRunningWhenItGoesAwayByOneGraceTime) {
  // As the application quits: one tool saves its state in 2 s, two ignore the request. All of
  // them are asked at once and share one grace time of 5 s.
  TempTree tree;
  const std::vector<EndingRow> rows = ending_rows();
  const std::string saved = tree.path("saved");
  std::vector<platform::ChildProcess> children = {
      start_ready(rows[0], saved), start_ready(rows[1], saved), start_ready(rows[1], saved)};
  const auto asked = std::chrono::steady_clock::now();
  {
    AppBinChildren table;
    for (const platform::ChildProcess& child : children) table.insert(child.pid, child.pid);
  }
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(holds_saved(saved));
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 10s);
  for (const platform::ChildProcess& child : children) {
    // The table reaped each leader once its group had gone: nothing is left, not even a zombie.
    EXPECT_FALSE(platform::group_has_running_process(child.pid));
    EXPECT_EQ(::kill(child.pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
  }
}

}  // namespace
}  // namespace quorvex
