#include "desktop_env.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHoldVariable = "QUORVEX_TEST_HOLD_DESKTOP";

// The state letter of a process from /proc ('Z' for a zombie), or 0 when it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses; the state follows its last ')'.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

std::string process_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// "<pid> <name>" of each child of this process.
std::vector<std::string> own_children() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(pid + " " + text.substr(open + 1, close - open - 1));
  }
  return found;
}

// The servers come up; run by the test below as a child that reports them and, when told to,
// holds still until it is killed.
TEST(DesktopEnv, StartsAPrivateBusAndAFramedDisplay) {
  ASSERT_TRUE(TestDisplay::ensure());
  EXPECT_EQ(std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())),
            "Openbox");
  GDBusConnection* peer = open_peer_connection();
  ASSERT_NE(peer, nullptr);
  g_object_unref(peer);
  for (const std::string& child : own_children()) std::printf("helper %s\n", child.c_str());
  std::printf("helpers reported\n");
  std::fflush(stdout);
  if (std::getenv(kHoldVariable)) std::this_thread::sleep_for(60s);
}

struct ChildRun {
  std::vector<int> helper_pids;
  std::vector<std::string> helper_names;
  bool reported = false;
  bool output_closed = false;
};

// Reads the child's output until the helpers are reported, runs `then`, and reads on until the
// output closes (every holder of it gone) or `limit` passes.
ChildRun watch_child(int fd, const std::function<void()>& then, std::chrono::milliseconds limit) {
  ChildRun run;
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return run;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      run.output_closed = run.reported;
      return run;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      int pid = 0;
      char name[64] = {};
      if (std::sscanf(line.c_str(), "helper %d %63s", &pid, name) == 2) {
        run.helper_pids.push_back(pid);
        run.helper_names.push_back(name);
      } else if (line == "helpers reported" && !run.reported) {
        run.reported = true;
        then();
        deadline = std::chrono::steady_clock::now() + limit;
      }
    }
  }
}

// ctest reads a test's output until every process holding it has closed it: a server that kept
// it and outlived a test process that was killed or crashed stalled the whole run.
TEST(DesktopEnv, HelperServersEndWithTheTestProcess) {
  const struct {
    const char* ending;
    int signal;  // 0: the child ends by itself
  } cases[] = {{"killed mid-run", SIGKILL}, {"aborted mid-run", SIGABRT}, {"ending normally", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
    g_subprocess_launcher_take_stdout_fd(launcher, pipe_fds[1]);
    if (c.signal) g_subprocess_launcher_setenv(launcher, kHoldVariable, "1", TRUE);
    g_subprocess_launcher_set_child_setup(
        launcher,
        [](gpointer) {
          // Nothing this test starts outlives it, and the abort writes no core file.
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          const rlimit none{0, 0};
          setrlimit(RLIMIT_CORE, &none);
        },
        nullptr, nullptr);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) child = g_subprocess_launcher_spawn(
        launcher, &error, self.c_str(),
        "--gtest_filter=DesktopEnv.StartsAPrivateBusAndAFramedDisplay", nullptr);
    // Frees the launcher's copy of the write end: the output closes once the child's holders go.
    g_object_unref(launcher);
    if (!child) {
      close(pipe_fds[0]);
      FAIL() << error->message;
    }
    const ChildRun run = watch_child(
        pipe_fds[0],
        [&] {
          if (c.signal) g_subprocess_send_signal(child, c.signal);
        },
        10s);
    close(pipe_fds[0]);
    if (!run.output_closed) g_subprocess_force_exit(child);
    g_subprocess_wait(child, nullptr, nullptr);
    ASSERT_TRUE(run.reported) << "the child did not start its servers";
    EXPECT_TRUE(run.output_closed) << "a helper server still holds the test's output";
    // Xvfb, openbox and the bus, at least.
    EXPECT_GE(run.helper_pids.size(), 3u);
    for (size_t i = 0; i < run.helper_pids.size(); ++i) {
      const int pid = run.helper_pids[i];
      // A test that ends by itself has stopped and reaped its servers before it exits; a killed
      // one leaves them to the kernel, which ends them at once (a zombie is ended).
      if (!c.signal) {
        EXPECT_EQ(process_state(pid), 0)
            << run.helper_names[i] << " was not stopped and reaped before the child exited";
      } else {
        const bool ended = run_until(
            [&] {
              const char state = process_state(pid);
              return state == 0 || state == 'Z';
            },
            5s);
        EXPECT_TRUE(ended) << run.helper_names[i] << " still runs";
      }
      // Leaves nothing behind when the servers outlived the child.
      if (process_state(pid) != 0 && process_state(pid) != 'Z' &&
          process_name(pid) == run.helper_names[i])
        kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace quorvex::testing
