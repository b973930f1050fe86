#include "commands/tray.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/runtime.h"
#include "commands/windows.h"
#include "config/app_icon.h"
#include "config/context.h"
#include "platform/desktop_entry.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using platform::TrayMenuEntry;

constexpr char kTrayId[] = "main-tray";
constexpr char kTrayTitle[] = "Quorvex";
// How long a single click waits for a possible double click, and the longest gap between two
// activations that still makes them one double click.
constexpr auto kDoubleClickWindow = 225ms;

struct Tray {
  std::unique_ptr<platform::StatusNotifierItem> item;
  std::optional<std::chrono::steady_clock::time_point> last_activation;
};

// The icons by application; the desktop shell has exactly one, tests make several in turn.
// Main thread only. Never destroyed: the icon goes off the bus with the process, not in a static
// destructor that may run after the bus connection is gone.
std::map<App*, Tray>& trays() {
  static auto* all = new std::map<App*, Tray>();
  return *all;
}

Tray* find_tray(App& app) {
  auto found = trays().find(&app);
  return found == trays().end() ? nullptr : &found->second;
}

void emit_tray_action(App& app, const char* action) {
  app.emit("tray-action", nlohmann::ordered_json{{"action", action}});
}

// Panels draw tray icons from 16 to 48 pixels; each size gets its own image, the smallest the
// hand-drawn window icon.
constexpr std::uint32_t kRenderedIconSizes[] = {22, 24, 32, 48};

std::optional<platform::TrayIcon> configured_icon() {
  const auto& pixels = default_window_icon_pixels();
  platform::TrayIcon icon;
  icon.images.push_back({16, 16, {pixels.begin(), pixels.end()}});
  for (std::uint32_t size : kRenderedIconSizes)
    icon.images.push_back({size, size, render_app_icon(size)});
  // By name only where the host can find it: otherwise a host that prefers names would show a
  // blank icon instead of the images.
  std::vector<std::string> data_dirs = {platform::xdg_data_home()};
  for (std::string& dir : platform::xdg_data_dirs()) data_dirs.push_back(std::move(dir));
  const auto executable = platform::running_executable_path();
  if (auto theme = find_app_icon_theme(executable ? executable.value() : "", data_dirs)) {
    icon.name = kAppIconName;
    icon.theme_path = theme->theme_path;
  }
  return icon;
}

void emit_tray_action_delayed(App& app, std::uint64_t generation, TrayLeftClickAction action) {
  std::this_thread::sleep_for(kDoubleClickWindow);
  if (!is_tray_click_current(app, generation)) return;
  emit_tray_action(app, action == TrayLeftClickAction::OpenApp ? "open-app" : "quick-download");
}

// The single clicks still waiting on their threads, by application. Each reaches its application
// when its wait is over, so an application may go only once none of its own waits: a thread that
// woke late on a busy machine once called into an application that had gone, and jumped to
// whatever its memory held by then. Never destroyed, like the icons.
struct WaitingClicks {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<App*, std::size_t> count;
};

WaitingClicks& waiting_clicks() {
  static auto* all = new WaitingClicks();
  return *all;
}

void click_wait_started(App& app) {
  WaitingClicks& waiting = waiting_clicks();
  std::lock_guard lock(waiting.mutex);
  ++waiting.count[&app];
}

// The application is not touched after this.
void click_wait_ended(App& app) {
  WaitingClicks& waiting = waiting_clicks();
  std::lock_guard lock(waiting.mutex);
  if (--waiting.count[&app] == 0) waiting.count.erase(&app);
  waiting.ended.notify_all();
}

// A click's thread takes no lock of the main thread's and needs no turn of its loop, so this
// wait ends within a click's wait.
void wait_for_waiting_clicks(App& app) {
  WaitingClicks& waiting = waiting_clicks();
  std::unique_lock lock(waiting.mutex);
  waiting.ended.wait(lock, [&] { return !waiting.count.contains(&app); });
}

}  // namespace

bool tray_host_available(App& app) {
  bool available = false;
  app.runtime().tray_host_available.access([&](bool& value) { available = value; });
  return available;
}

void announce_tray_host(App& app) {
  emit_tray_action(app, tray_host_available(app) ? "tray-available" : "tray-unavailable");
}

void on_tray_host_changed(App& app, bool available) {
  app.runtime().tray_host_available.access([&](bool& value) { value = available; });
  announce_tray_host(app);
  GtkWindow* window = app.main_window();
  if (!available && window && !gtk_widget_get_visible(GTK_WIDGET(window)))
    static_cast<void>(minimise_main_window(app));
}

std::string tray_status_line(const TrayStatePayload& state) {
  std::string queue = "Idle";
  if (state.active_downloads > 0)
    queue = std::to_string(state.active_downloads) + " active";
  else if (state.failed_jobs > 0)
    queue = std::to_string(state.failed_jobs) + " failed";
  const std::uint64_t updates = state.tool_update_count + (state.app_update_available ? 1 : 0);
  // One plural form for every count, 1 included.
  const std::string update = updates > 0 ? std::to_string(updates) + " updates" : "No updates";
  return queue + " \u2022 " + update;
}

bool main_window_visible(App& app) {
  GtkWindow* window = app.main_window();
  return !window || gtk_widget_get_visible(GTK_WIDGET(window));
}

Result<std::vector<TrayMenuEntry>> build_tray_menu(App& app) {
  bool show_hide_item = false;
  if (!app.runtime().runtime_settings.access([&](RuntimeSettingsPayload& settings) {
        show_hide_item = settings.tray_menu_show_hide_item;
      }))
    return fail("Runtime settings lock poisoned");
  TrayStatePayload state;
  if (!app.runtime().tray_state.access([&](TrayStatePayload& stored) { state = stored; }))
    return fail("Tray state lock poisoned");

  std::vector<TrayMenuEntry> menu;
  menu.push_back({"status-summary", tray_status_line(state), false});
  menu.push_back(TrayMenuEntry::separator());
  if (show_hide_item)
    menu.push_back(
        {"toggle-main-window", main_window_visible(app) ? "Hide Quorvex" : "Show Quorvex", true});
  menu.push_back({"quick-download", "Open Quick Panel", true});
  menu.push_back({"download-clipboard", "Download Copied URL", true});
  menu.push_back({"pause-queue", state.queue_paused ? "Resume Queue" : "Pause New Jobs", true});
  menu.push_back({"check-updates", "Check for Updates", true});
  menu.push_back(TrayMenuEntry::separator());
  menu.push_back({"quit", "Quit", true});
  return menu;
}

Status refresh_tray_menu(App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  Tray* tray = find_tray(app);
  if (!tray) return {};
  return tray->item->set_menu(menu.value());
}

Status update_tray_state(App& app, const TrayStatePayload& payload) {
  if (!app.runtime().tray_state.access([&](TrayStatePayload& state) { state = payload; }))
    return fail("Tray state lock poisoned");
  return refresh_tray_menu(app);
}

Status create_main_tray(App& app) { return create_main_tray(app, configured_icon()); }

Status create_main_tray(App& app, const std::optional<platform::TrayIcon>& icon) {
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  if (!icon) return fail("Default app icon is unavailable");
  platform::TrayHandlers handlers{
      [&app](const std::string& id) { on_tray_menu_event(app, id); },
      [&app] { on_tray_activate(app); },
      [&app](bool available) { on_tray_host_changed(app, available); },
  };
  auto item = platform::StatusNotifierItem::create(kTrayId, kTrayTitle, icon, menu.value(),
                                                   std::move(handlers));
  if (!item) return item.failure();
  const bool available = item.value()->host_available();
  app.runtime().tray_host_available.access([&](bool& value) { value = available; });
  trays()[&app] = Tray{std::move(item).value(), std::nullopt};
  return {};
}

void destroy_main_tray(App& app) {
  trays().erase(&app);
  wait_for_waiting_clicks(app);
}

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == "quit") {
    // With the exit flag's lock poisoned nothing happens and the process goes on.
    static_cast<void>(quit_app(app));
  } else if (id == "pause-queue") {
    // The choice follows the stored flag at this moment, not the label the menu showed.
    bool paused = false;
    app.runtime().tray_state.access([&](TrayStatePayload& state) { paused = state.queue_paused; });
    emit_tray_action(app, paused ? "resume-queue" : "pause-queue");
  } else if (id == "toggle-main-window") {
    emit_tray_action(app, main_window_visible(app) ? "hide-window" : "open-app");
  } else if (id == "quick-download" || id == "download-clipboard" || id == "check-updates") {
    emit_tray_action(app, id.c_str());
  }
}

TrayLeftClickAction tray_left_click_action(App& app) {
  TrayLeftClickAction action = TrayLeftClickAction::QuickPanel;
  app.runtime().runtime_settings.access(
      [&](RuntimeSettingsPayload& settings) { action = settings.tray_left_click_action; });
  return action;
}

bool tray_double_click_enabled(App& app) {
  bool enabled = false;
  app.runtime().runtime_settings.access([&](RuntimeSettingsPayload& settings) {
    enabled = settings.tray_double_click_action == TrayDoubleClickAction::OpenApp;
  });
  return enabled;
}

std::uint64_t next_tray_click_generation(App& app) {
  std::uint64_t next = 0;
  app.runtime().tray_click_generation.access(
      [&](std::uint64_t& generation) { next = ++generation; });
  return next;
}

bool is_tray_click_current(App& app, std::uint64_t generation) {
  bool current = false;
  app.runtime().tray_click_generation.access(
      [&](std::uint64_t& latest) { current = latest == generation; });
  return current;
}

void spawn_single_click_action(App& app, TrayLeftClickAction action) {
  if (action == TrayLeftClickAction::None) return;
  const std::uint64_t generation = next_tray_click_generation(app);
  click_wait_started(app);
  try {
    std::thread([&app, generation, action] {
      emit_tray_action_delayed(app, generation, action);
      click_wait_ended(app);
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: this click is dropped; the next one tries again.
    click_wait_ended(app);
  }
}

void on_tray_icon_event(App& app, TrayPointerEvent event) {
  switch (event) {
    case TrayPointerEvent::LeftRelease:
      spawn_single_click_action(app, tray_left_click_action(app));
      break;
    case TrayPointerEvent::LeftDoubleClick:
      // The advance alone makes every waiting single click stale.
      next_tray_click_generation(app);
      if (tray_double_click_enabled(app)) emit_tray_action(app, "open-app");
      break;
    case TrayPointerEvent::LeftPress:
    case TrayPointerEvent::Other:
      break;
  }
}

void on_tray_activate(App& app) {
  // The freedesktop tray reports a click as one activation and has no double click of its own:
  // a second activation within the single click's wait is the double click when a double-click
  // action is set; otherwise it is another click that supersedes the first.
  const auto now = std::chrono::steady_clock::now();
  Tray* tray = find_tray(app);
  const bool second =
      tray && tray->last_activation && now - *tray->last_activation <= kDoubleClickWindow;
  if (second && tray_double_click_enabled(app)) {
    tray->last_activation.reset();
    on_tray_icon_event(app, TrayPointerEvent::LeftDoubleClick);
    return;
  }
  if (tray) tray->last_activation = now;
  on_tray_icon_event(app, TrayPointerEvent::LeftRelease);
}

Result<nlohmann::ordered_json> update_tray_state_command(App& app, const Args& args) {
  return reply_null(update_tray_state(app, args.payload("payload", decode_tray_state_payload)));
}

}  // namespace quorvex
