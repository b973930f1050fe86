#pragma once

// Test surroundings for the desktop integration suites: a private session bus, a private X
// display with a real window manager, a fake App, and main-loop helpers. Everything is started
// once per test process and torn down when the process ends, so suites can run in parallel
// without sharing bus names or windows.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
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
#include "core/app.h"

// The two X11 helpers the tests need, declared here because <gdk/gdkx.h> brings Xlib's macros
// (None, Bool, Status) that collide with GoogleTest and with our own names.
extern "C" {
const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
}

namespace quorvex::testing {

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
// ours alone, even when ctest runs suites side by side.
inline void ensure_private_session_bus() {
  static GTestDBus* bus = [] {
    GTestDBus* created = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(created);
    // Stopped without waiting for the process's shared connection to go, which it never does.
    std::atexit([] { g_test_dbus_stop(bus); });
    return created;
  }();
  (void)bus;
}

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
// on the same main context) can answer it.
inline GVariant* call_and_wait(GDBusConnection* connection, const char* destination,
                               const char* path, const char* interface, const char* method,
                               GVariant* parameters, std::string* error_text = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  g_dbus_connection_call(
      connection, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) out->error = error->message;
        g_clear_error(&error);
        out->done = true;
      },
      &outcome);
  run_until([&] { return outcome.done; }, std::chrono::milliseconds(6000));
  if (error_text) *error_text = outcome.error;
  return outcome.reply;
}

// A private X server with openbox, so window-manager behaviour (frames, keep-above, placement)
// is real. GTK is initialised on it once for the process.
class TestDisplay {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  static bool ensure() {
    static TestDisplay* display = [] {
      auto* created = new TestDisplay();
      std::atexit([] { display->stop(); });
      return created;
    }();
    return display->ready_;
  }

 private:
  TestDisplay() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_take_fd(launcher, pipe_fds[1], 3);
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    xvfb_ = g_subprocess_launcher_spawn(launcher, nullptr, "Xvfb", "-displayfd", "3", "-screen",
                                        "0", screen.c_str(), "-nolisten", "tcp", nullptr);
    g_object_unref(launcher);
    std::string number;
    char c;
    while (xvfb_ && read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    if (number.empty()) return;
    display_name_ = ":" + number;
    g_setenv("DISPLAY", display_name_.c_str(), TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    openbox_ =
        g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "openbox", "--sm-disable", nullptr);
    if (!openbox_ || !gtk_init_check(nullptr, nullptr)) return;
    // Windows mapped before the window manager runs get no frame; wait for it to take over.
    GdkScreen* gdk_screen = gdk_screen_get_default();
    ready_ = run_until(
        [&] {
          return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen)) == "Openbox";
        },
        std::chrono::milliseconds(10000));
  }

  void stop() {
    if (openbox_) g_subprocess_send_signal(openbox_, SIGTERM);
    if (xvfb_) g_subprocess_send_signal(xvfb_, SIGTERM);
  }

  GSubprocess* xvfb_ = nullptr;
  GSubprocess* openbox_ = nullptr;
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
