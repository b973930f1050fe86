#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// A value behind its own mutex. An operation that throws while holding the lock poisons it for
// the life of the process, so later callers answer with the lock's text instead of trusting a
// half-written value.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs fn(T&) under the lock and returns true, or returns false without calling it when the
  // lock is poisoned.
  template <class F>
  bool access(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      fn(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  // Test hook: poisoning only happens through a throwing holder in practice.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

enum class TrayLeftClickAction { QuickPanel, OpenApp, None };
enum class TrayDoubleClickAction { None, OpenApp };

struct RuntimeSettingsPayload {
  bool close_to_tray = false;
  TrayLeftClickAction tray_left_click_action = TrayLeftClickAction::QuickPanel;
  TrayDoubleClickAction tray_double_click_action = TrayDoubleClickAction::None;
  bool tray_menu_show_hide_item = false;
};

struct TrayStatePayload {
  std::uint64_t active_downloads = 0;
  std::uint64_t failed_jobs = 0;
  bool queue_paused = false;
  bool app_update_available = false;
  std::uint64_t tool_update_count = 0;
};

struct NativeWindowsToastPayload {
  std::string title;
  std::string body;
  std::optional<std::string> launch;
};

struct SavedWindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RuntimeState {
  explicit RuntimeState(std::chrono::steady_clock::time_point start, bool autostart)
      : start_mark(start), autostart_launch(autostart) {}

  const std::chrono::steady_clock::time_point start_mark;
  Guarded<std::optional<std::uint64_t>> setup_complete_ms;
  Guarded<std::vector<std::string>> launch_queue;
  Guarded<std::uint64_t> tray_click_generation;
  Guarded<TrayStatePayload> tray_state;
  Guarded<std::optional<SavedWindowGeometry>> saved_geometry;
  Guarded<RuntimeSettingsPayload> runtime_settings;
  Guarded<bool> exit_requested;
  Guarded<bool> autostart_launch;
  // Whether a tray host shows the icon. False until the watcher says otherwise: without a host,
  // a hidden window could only be reached by starting the program again.
  Guarded<bool> tray_host_available;
};

}  // namespace quorvex
