#pragma once

// Test surroundings for the desktop integration suites: a private session bus, a private X
// display with a real window manager, a fake App, and main-loop helpers. Each server is started
// once per test process, when a test first needs it, and stopped after the last test, so suites
// can run in parallel without sharing bus names or windows.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/app_bin.h"
#include "commands/runtime.h"
#include "commands/tray.h"
#include "core/app.h"
#include "temp_tree.h"

// The two X11 helpers the tests need, declared here because <gdk/gdkx.h> brings Xlib's macros
// (None, Bool, Status) that collide with GoogleTest and with our own names.
extern "C" {
const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
}

namespace quorvex::testing {

// Stops the helper servers of this test process after its last test, newest first (a keyring
// before the bus it serves on). GoogleTest runs this before main returns, while the process is
// whole; an atexit handler would run amid its tear-down, where an X I/O error or a crash cut it
// short and left the servers running.
class HelperServers : public ::testing::Environment {
 public:
  static void stop_at_end(std::function<void()> stop) { stops().push_back(std::move(stop)); }

  void TearDown() override {
    auto& pending = stops();
    while (!pending.empty()) {
      auto stop = std::move(pending.back());
      pending.pop_back();
      stop();
    }
  }

 private:
  static std::vector<std::function<void()>>& stops() {
    static std::vector<std::function<void()>> pending;
    return pending;
  }
};

inline ::testing::Environment* const helper_servers_environment =
    ::testing::AddGlobalTestEnvironment(new HelperServers);

// One server the tests run beside the code under test (X server, window manager, bus, keyring).
// ctest reads a test's output until every process holding it has closed it, so a server that
// held it and outlived the test would stall the whole run: a server's output goes to /dev/null,
// the kernel ends it when the test process dies however it dies, and stop() ends and reaps it.
class HelperServer {
 public:
  HelperServer() = default;
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;
  ~HelperServer() { stop(); }

  // Starts argv with its standard input as `stdin_flag` says (/dev/null by default); a
  // `report_fd` becomes the server's descriptor 3, for servers that report on a descriptor.
  // Call it from the main thread: the kernel ties the server's life to the starting thread.
  bool start(const std::vector<std::string>& argv, int report_fd = -1,
             GSubprocessFlags stdin_flag = G_SUBPROCESS_FLAGS_NONE) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        stdin_flag | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (report_fd >= 0) g_subprocess_launcher_take_fd(launcher, report_fd, 3);
    g_subprocess_launcher_set_child_setup(launcher, die_with_parent,
                                          GINT_TO_POINTER(static_cast<int>(getpid())), nullptr);
    std::vector<const char*> args;
    for (const std::string& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) ADD_FAILURE() << argv.front() << ": " << error->message;
    g_clear_error(&error);
    return process_ != nullptr;
  }

  GSubprocess* process() const { return process_; }

  // Asks the server to end, gives it a few seconds to tidy up, then kills it; returns once it
  // has been reaped.
  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The identifier goes once GLib has reaped the process.
    while (g_subprocess_get_identifier(process_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
  }

 private:
  // Runs in the child between fork and exec.
  static void die_with_parent(gpointer parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test process may have died before the line above took effect.
    if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) _exit(1);
  }

  GSubprocess* process_ = nullptr;
};

// Reads one line from a descriptor a server reports on, then closes it; empty when the server
// ended without writing one.
inline std::string read_report_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  close(fd);
  return line;
}

// Runs the default main context until `done` holds or the time runs out; answers `done()`.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Keeps the main context turning for a while (events that must NOT arrive get their chance).
inline void run_for(std::chrono::milliseconds span) {
  run_until([] { return false; }, span);
}

// A private dbus-daemon for this process: names such as org.kde.StatusNotifierWatcher are then
// ours alone, even when ctest runs suites side by side. It starts no services of its own.
class PrivateSessionBus {
 public:
  static void ensure() {
    static PrivateSessionBus bus;
    (void)bus;
  }

 private:
  PrivateSessionBus() {
    const std::string config = tree_.write("session.conf", R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + tree_.root() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const bool started = server_.start(
        {"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=3"}, pipe_fds[1]);
    if (!started) close(pipe_fds[1]);
    const std::string address = read_report_line(pipe_fds[0]);
    if (address.empty()) {
      ADD_FAILURE() << "dbus-daemon gave no address";
      return;
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    HelperServers::stop_at_end([this] { stop(); });
  }

  void stop() {
    // The process's shared connection raises SIGTERM on the process when its bus goes away,
    // which would end the test program before it reports.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
    server_.stop();
  }

  TempTree tree_;
  HelperServer server_;
};

inline void ensure_private_session_bus() { PrivateSessionBus::ensure(); }

// A fresh connection to the private bus, separate from the one the code under test shares, so
// tests can play the other side (tray host, notification daemon).
inline GDBusConnection* open_peer_connection() {
  ensure_private_session_bus();
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) ADD_FAILURE() << "peer connection: " << error->message;
  g_clear_error(&error);
  return connection;
}

// An async D-Bus call completed by turning the main loop, so the code under test (which serves
// on the same main context) can answer it. A call still pending at the deadline is cancelled and
// its end waited for: left pending, it would write its answer into this frame after it had gone.
inline GVariant* call_and_wait(GDBusConnection* connection, const char* destination,
                               const char* path, const char* interface, const char* method,
                               GVariant* parameters, std::string* error_text = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_call(
      connection, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) out->error = error->message;
        g_clear_error(&error);
        out->done = true;
      },
      &outcome);
  if (!run_until([&] { return outcome.done; }, std::chrono::milliseconds(6000))) {
    g_cancellable_cancel(cancellable);
    while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  }
  g_object_unref(cancellable);
  if (error_text) *error_text = outcome.error;
  return outcome.reply;
}

// A private X server with openbox, so window-manager behaviour (frames, keep-above, placement)
// is real. GTK is initialised on it once for the process. The session bus comes first: GTK asks
// for one, and with none set GLib would launch one of its own that outlives the test.
class TestDisplay {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  static bool ensure() {
    static TestDisplay display;
    return display.ready_;
  }

 private:
  TestDisplay() {
    ensure_private_session_bus();
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    // -displayfd picks a free display number and reports it once the server takes clients.
    const bool started = xvfb_.start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, pipe_fds[1]);
    if (!started) close(pipe_fds[1]);
    const std::string number = read_report_line(pipe_fds[0]);
    if (number.empty()) return;
    HelperServers::stop_at_end([this] { stop(); });
    display_name_ = ":" + number;
    g_setenv("DISPLAY", display_name_.c_str(), TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!openbox_.start({"openbox", "--sm-disable"}) || !gtk_init_check(nullptr, nullptr)) return;
    // Windows mapped before the window manager runs get no frame; wait for it to take over.
    GdkScreen* gdk_screen = gdk_screen_get_default();
    ready_ = run_until(
        [&] {
          return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen)) == "Openbox";
        },
        std::chrono::milliseconds(10000));
  }

  void stop() {
    // Requests GTK still holds would otherwise meet a closed server later.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    openbox_.stop();
    xvfb_.stop();
  }

  HelperServer xvfb_;
  HelperServer openbox_;
  std::string display_name_;
  bool ready_ = false;
};

// The App the host's desktop code sees, with a window the test owns (or none) and the events
// and exit requests recorded.
class FakeApp : public App {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    std::chrono::steady_clock::time_point at;
  };

  explicit FakeApp(GtkWindow* window = nullptr, bool autostart = false)
      : runtime_(std::chrono::steady_clock::now(), autostart), window_(window) {}
  // A tray click waiting on its thread reaches the App when its wait is over: the App goes only
  // after its icon and those clicks.
  ~FakeApp() override { destroy_main_tray(*this); }

  RuntimeState& runtime() override { return runtime_; }
  AppBinChildren& children() override { return children_; }
  GtkWindow* main_window() override { return window_; }
  void set_main_window(GtkWindow* window) { window_ = window; }

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload, std::chrono::steady_clock::now()});
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_actions(const std::string& name = "tray-action") {
    std::vector<std::string> actions;
    for (const Event& event : events())
      if (event.name == name) actions.push_back(event.payload.value("action", ""));
    return actions;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

 private:
  RuntimeState runtime_;
  AppBinChildren children_;
  GtkWindow* window_;
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
};

}  // namespace quorvex::testing
